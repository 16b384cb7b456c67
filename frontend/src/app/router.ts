// The view switch: which screen the window shows, with the screen's
// parameters (e.g. the conversation the chat opens). One shared state that
// components follow through useRoute().
import { createStore, useStore } from "./store";

// "conversations" opens the chat, whose side list they are.
export type ScreenName = "signin" | "chat" | "conversations" | "mail" | "calendar" | "settings";

export interface Route {
  screen: ScreenName;
  // The conversation that the chat shows; absent for a new conversation.
  conversationId?: string;
}

const route = createStore<Route>({ screen: "signin" });

export function currentRoute(): Route {
  return route.get();
}

export function navigate(screen: ScreenName, params: Omit<Route, "screen"> = {}): void {
  route.set({ screen, ...params });
}

export const onRouteChange = route.subscribe;

export function useRoute(): Route {
  return useStore(route);
}
