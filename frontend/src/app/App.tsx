// The window's frame: the product bar with the navigation, the current
// screen, and the status line with the native side's answer to "ping".
import { useEffect, useState } from "preact/hooks";
import { ChatScreen } from "../chat";
import { CalendarScreen } from "../screens/calendar";
import { ConversationsScreen } from "../screens/conversations";
import { MailScreen } from "../screens/mail";
import { SettingsScreen } from "../screens/settings";
import { SigninScreen } from "../screens/signin";
import { bridgeAvailable, errorText, invoke } from "./kelo";
import { navigate, type ScreenName, useRoute } from "./router";
import { shellTexts as T } from "./texts";

type PingState = { state: "waiting" | "ok" | "error"; text: string };

function useNativeStatus(): { ping: PingState; version: string } {
  const [ping, setPing] = useState<PingState>({ state: "waiting", text: T.pingWaiting });
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (!bridgeAvailable()) {
      setPing({ state: "error", text: T.noChannel });
      return;
    }
    invoke("ping").then(
      (text) => setPing({ state: "ok", text }),
      (e) => setPing({ state: "error", text: T.pingFailed + errorText(e) }),
    );
    invoke("plugin:app|version").then(
      (v) => setVersion(T.version + v),
      () => {},
    );
  }, []);
  return { ping, version };
}

const NAV: ScreenName[] = ["chat", "conversations", "mail", "calendar", "settings", "signin"];

export function App() {
  const route = useRoute();
  const { ping, version } = useNativeStatus();
  let screen;
  switch (route.screen) {
    case "chat":
      screen = <ChatScreen conversationId={route.conversationId} />;
      break;
    case "conversations":
      screen = <ConversationsScreen />;
      break;
    case "mail":
      screen = <MailScreen />;
      break;
    case "calendar":
      screen = <CalendarScreen />;
      break;
    case "settings":
      screen = <SettingsScreen />;
      break;
    default:
      screen = <SigninScreen />;
  }
  return (
    <div class="shell">
      <header class="bar">
        <img class="bar-logo" src="/assets/logo.png" alt="" width="28" height="28" />
        <h1 id="product" class="bar-title">
          {T.product}
        </h1>
        <nav class="bar-nav" aria-label={T.navLabel}>
          {NAV.map((s) => (
            <button
              type="button"
              class="nav-button"
              aria-current={route.screen === s ? "page" : undefined}
              onClick={() => navigate(s)}
            >
              {T.nav[s]}
            </button>
          ))}
        </nav>
      </header>
      <main class="content" data-screen={route.screen}>
        {screen}
      </main>
      <footer class="statusline">
        <span id="ping" class="status" data-state={ping.state}>
          {ping.text}
        </span>
        <span id="version" class="version">
          {version}
        </span>
      </footer>
    </div>
  );
}
