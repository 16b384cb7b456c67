// The view switch: which screen the window shows, with the screen's
// parameters (e.g. the conversation the chat opens). One shared state that
// components follow through useRoute().
import { useEffect, useState } from "preact/hooks";

export type ScreenName = "signin" | "chat" | "conversations" | "mail" | "calendar" | "settings";

export interface Route {
  screen: ScreenName;
  // The conversation that the chat shows; absent for a new conversation.
  conversationId?: string;
}

type Listener = (r: Route) => void;

let current: Route = { screen: "signin" };
const listeners = new Set<Listener>();

export function currentRoute(): Route {
  return current;
}

export function navigate(screen: ScreenName, params: Omit<Route, "screen"> = {}): void {
  current = { screen, ...params };
  for (const l of [...listeners]) l(current);
}

export function onRouteChange(l: Listener): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useRoute(): Route {
  const [route, setRoute] = useState(current);
  useEffect(() => {
    setRoute(current);
    return onRouteChange(setRoute);
  }, []);
  return route;
}
