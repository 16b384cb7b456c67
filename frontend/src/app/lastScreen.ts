// The screen the window was left on, kept in the page's own settings file
// (ui.json), so that a later start opens it again. A first start has none
// and stays on the screen the router starts with.
//
//   followLastScreen() reads the stored screen and opens it, unless the user
//     went elsewhere meanwhile; from then on every change of screen is
//     stored. Returns the function that stops storing.
import { invoke } from "./kelo";
import { currentRoute, navigate, onRouteChange, type ScreenName } from "./router";

const UI_STORE = "ui.json";
const KEY = "lastScreen";
const SCREENS: ScreenName[] = ["signin", "chat", "mail", "calendar", "settings"];

export function storedScreen(value: unknown): ScreenName | null {
  return typeof value === "string" && (SCREENS as string[]).includes(value) ? (value as ScreenName) : null;
}

export function followLastScreen(): () => void {
  let stopped = false;
  let moved = false;
  const stop = onRouteChange((r) => {
    moved = true;
    void invoke("plugin:store|set", { path: UI_STORE, key: KEY, value: r.screen })
      .then(() => invoke("plugin:store|save", { path: UI_STORE }))
      .catch(() => {});
  });
  const start = currentRoute().screen;
  invoke("plugin:store|get", { path: UI_STORE, key: KEY }).then(
    (v) => {
      const screen = storedScreen(v);
      if (!stopped && !moved && screen && screen !== start) navigate(screen);
    },
    () => {},
  );
  return () => {
    stopped = true;
    stop();
  };
}
