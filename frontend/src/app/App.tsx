// The window's frame: the product bar with the navigation and who is signed
// in where, the current screen, and the status line with the version and,
// only when it fails, the native side's answer to "ping". The stored
// session is restored and the screen last used opened when the page starts.
import { useEffect, useState } from "preact/hooks";
import { ChatScreen } from "../screens/chat";
import { CalendarScreen } from "../screens/calendar";
import { MailScreen } from "../screens/mail";
import { SettingsScreen } from "../screens/settings";
import { restoreSession, SigninScreen } from "../screens/signin";
import { companyName, useSession } from "../screens/signin/session";
import { followLastScreen } from "./lastScreen";
import { followKeptWriting } from "./leaving";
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

// The conversations are the chat's side list, not a screen of their own.
const NAV: ScreenName[] = ["chat", "mail", "calendar", "settings", "signin"];

function SignedIn() {
  const { session } = useSession();
  if (!session) return null;
  const company = companyName(session);
  return (
    <button
      type="button"
      id="who"
      class="bar-who"
      aria-label={T.whoLabel + ": " + T.who(session.username, company)}
      title={T.who(session.username, company)}
      onClick={() => navigate("signin")}
    >
      <span class="bar-who-user">{session.username}</span>
      <span class="bar-who-company">{company}</span>
    </button>
  );
}

export function App() {
  const route = useRoute();
  const { ping, version } = useNativeStatus();
  useEffect(() => {
    void restoreSession();
    const stopKeeping = followKeptWriting();
    const stopScreen = followLastScreen();
    return () => {
      stopKeeping();
      stopScreen();
    };
  }, []);
  let screen;
  switch (route.screen) {
    case "chat":
    case "conversations":
      screen = <ChatScreen conversationId={route.conversationId} />;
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
        <SignedIn />
      </header>
      <main class="content" data-screen={route.screen}>
        {screen}
      </main>
      <footer class="statusline">
        <span id="ping" class="status" data-state={ping.state} role={ping.state === "error" ? "alert" : undefined}>
          {ping.state === "error" ? ping.text : ""}
        </span>
        <span id="version" class="version">
          {version}
        </span>
      </footer>
    </div>
  );
}
