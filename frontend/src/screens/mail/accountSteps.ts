// The account form's steps on the account being edited (AccountForm.tsx):
// recognising the provider from the address, signing in through the
// browser (and cancelling it), testing the connection and saving. One step
// runs at a time (`busy`); its outcome is `status` or `error`, cleared when
// the next one starts.
import { useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import type { MailAccount, MailServer } from "../../app/native/commands";
import { type MailAuth, mail } from "./api";
import { mailTexts as T } from "./texts";

export type Provider = "microsoft" | "google";

export type AccountStep = "" | "test" | "save" | Provider;

export function useAccountSteps(initial: MailAccount, onSaved: (a: MailAccount) => void) {
  const [a, setA] = useState<MailAccount>(initial);
  const [password, setPassword] = useState("");
  const [session, setSession] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<AccountStep>("");
  const [detected, setDetected] = useState("");
  const [detectedFor, setDetectedFor] = useState(initial.email);
  const [manual, setManual] = useState(false);

  const set = <K extends keyof MailAccount>(k: K, v: MailAccount[K]) => setA((x) => ({ ...x, [k]: v }));
  const setServer = (which: "imap" | "smtp", k: keyof MailServer, v: string) =>
    setA((x) => ({ ...x, [which]: { ...x[which], [k]: k === "port" ? Number(v) || 0 : v } }));

  const input = () => ({
    account: { ...a, username: a.username || a.email },
    password: a.auth === "password" && password !== "" ? password : null,
    oauth_session: session,
  });

  const run = async (what: AccountStep, step: () => Promise<void>) => {
    setBusy(what);
    setError("");
    setStatus("");
    try {
      await step();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
  };

  // The provider of the address: a known one signs in through the browser;
  // any other needs its servers, so the manual part opens with the user
  // name filled from the address.
  const detect = async (typed: string) => {
    const email = typed.trim();
    if (!email.includes("@") || email === detectedFor) return;
    setDetectedFor(email);
    let provider: Provider | null = null;
    try {
      provider = await mail.detectProvider(email);
    } catch {
      // Not known: the servers are asked for.
    }
    setDetected(
      provider === "microsoft" ? T.detectedMicrosoft : provider === "google" ? T.detectedGoogle : T.detectedNone,
    );
    if (provider) return;
    setA((x) => (x.username ? x : { ...x, username: email }));
    setManual(true);
  };

  const signIn = (provider: Provider) =>
    run(provider, async () => {
      setStatus(T.signingIn);
      const r = await mail.signIn(provider, a.email || null);
      const auth: MailAuth = provider === "google" ? "oauth_google" : "oauth_microsoft";
      setSession(r.session_id);
      setA((x) => ({
        ...x,
        auth,
        email: r.email || x.email,
        username: r.email || x.username,
        display_name: x.display_name || r.display_name,
      }));
      setStatus(T.signedInAs(r.email));
    });

  const cancelSignIn = () => {
    if (busy === "microsoft" || busy === "google") void mail.cancelSignIn(busy).catch(() => {});
  };

  const test = () =>
    run("test", async () => {
      await mail.testAccount(input());
      setStatus(T.testOk);
    });

  const save = () =>
    run("save", async () => {
      const saved = await mail.saveAccount(input());
      onSaved(saved);
    });

  return {
    a,
    set,
    setServer,
    password,
    setPassword,
    // Whether anything was typed that closing the form would lose.
    changed: JSON.stringify(a) !== JSON.stringify(initial) || password !== "",
    status,
    error,
    busy,
    signingIn: busy === "microsoft" || busy === "google",
    detected,
    manual,
    setManual,
    detect,
    signIn,
    cancelSignIn,
    test,
    save,
  };
}
