// Adding or editing a mail account: the address and the password first;
// the provider is recognised from the address when it is left (a Microsoft
// or Google account then signs in through the browser, and the sign-in can
// be cancelled); the user name and the servers of a password account sit
// under "Configuração manual", opened when the provider is not known. The
// connection is tested before saving, its result in view. An account's
// form also deletes it, after asking.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import { ErrorLine } from "../ErrorLine";
import { type MailAccount, type MailAuth, type MailSecurity, type MailServer, mail } from "./api";
import { useEscape } from "./keys";
import { mailTexts as T } from "./texts";

export const NEW_ACCOUNT: MailAccount = {
  id: "",
  label: "",
  display_name: "",
  email: "",
  username: "",
  imap: { host: "", port: 993, security: "tls" },
  smtp: { host: "", port: 465, security: "tls" },
  signature: "",
  auth: "password",
  notify: true,
};

type Provider = "microsoft" | "google";

interface Props {
  account: MailAccount;
  onSaved: (a: MailAccount) => void;
  onCancel: () => void;
  // Told, as the form changes, how to ask before its edits are lost (null
  // while there are none): another sheet asked for meanwhile waits for it.
  onHold?: (ask: (() => void) | null) => void;
  onDelete?: (a: MailAccount) => void;
}

export function AccountForm(p: Props) {
  const [a, setA] = useState<MailAccount>(p.account);
  const [password, setPassword] = useState("");
  const [session, setSession] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<"" | "test" | "save" | Provider>("");
  const [detected, setDetected] = useState("");
  const [detectedFor, setDetectedFor] = useState(p.account.email);
  const [manual, setManual] = useState(false);
  // The question shown: deleting the account, or dropping what was typed.
  const [confirming, setConfirming] = useState<"" | "delete" | "discard">("");
  const editing = p.account.id !== "";
  const form = useRef<HTMLFormElement>(null);
  const result = useRef<HTMLDivElement>(null);
  const keep = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    form.current?.querySelector<HTMLInputElement>(editing ? "#acc-label" : "#acc-email")?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // The test's answer, and any error, brought into view.
  useEffect(() => {
    if (status || error) result.current?.scrollIntoView?.({ block: "nearest" });
  }, [status, error]);
  useEffect(() => {
    if (confirming) keep.current?.focus();
  }, [confirming]);
  const changed = JSON.stringify(a) !== JSON.stringify(p.account) || password !== "";
  const close = () => {
    if (busy === "save") return;
    if (changed) setConfirming("discard");
    else p.onCancel();
  };
  useEscape(true, () => {
    if (confirming) setConfirming("");
    else close();
  });
  useEffect(() => {
    p.onHold?.(changed ? () => setConfirming("discard") : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [changed]);
  const hold = p.onHold;
  useEffect(() => () => hold?.(null), [hold]);

  const set = <K extends keyof MailAccount>(k: K, v: MailAccount[K]) => setA((x) => ({ ...x, [k]: v }));
  const setServer = (which: "imap" | "smtp", k: keyof MailServer, v: string) =>
    setA((x) => ({ ...x, [which]: { ...x[which], [k]: k === "port" ? Number(v) || 0 : v } }));

  const input = () => ({
    account: { ...a, username: a.username || a.email },
    password: a.auth === "password" && password !== "" ? password : null,
    oauth_session: session,
  });

  const run = async (what: typeof busy, step: () => Promise<void>) => {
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
    let provider: "microsoft" | "google" | null = null;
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
      p.onSaved(saved);
    });

  const text = (id: string, label: string, value: string, onValue: (v: string) => void, type = "text") => (
    <div class="mail-field">
      <label for={id}>{label}</label>
      <input id={id} type={type} value={value} onInput={(e) => onValue((e.currentTarget as HTMLInputElement).value)} />
    </div>
  );

  const server = (which: "imap" | "smtp") => (
    <fieldset class="mail-server">
      <legend>{which === "imap" ? T.imap : T.smtp}</legend>
      {text(`acc-${which}-host`, T.host, a[which].host, (v) => setServer(which, "host", v))}
      {text(`acc-${which}-port`, T.port, String(a[which].port || ""), (v) => setServer(which, "port", v), "number")}
      <div class="mail-field">
        <label for={`acc-${which}-security`}>{T.security}</label>
        <select
          id={`acc-${which}-security`}
          value={a[which].security}
          onChange={(e) => setServer(which, "security", (e.currentTarget as HTMLSelectElement).value as MailSecurity)}
        >
          {(["tls", "start_tls", "plain"] as const).map((s) => (
            <option value={s}>{T.securities[s]}</option>
          ))}
        </select>
      </div>
    </fieldset>
  );

  const signingIn = busy === "microsoft" || busy === "google";
  return (
    <form
      ref={form}
      class="mail-account-form"
      aria-labelledby="acc-title"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h3 id="acc-title">{editing ? T.accountForm : T.addAccount}</h3>
      <div class="mail-field">
        <label for="acc-email">{T.email}</label>
        <input
          id="acc-email"
          type="email"
          value={a.email}
          onInput={(e) => set("email", (e.currentTarget as HTMLInputElement).value)}
          onBlur={(e) => void detect((e.currentTarget as HTMLInputElement).value)}
        />
      </div>
      {a.auth === "password" ? (
        <>
          {text("acc-password", T.password, password, setPassword, "password")}
          {editing ? <p class="muted">{T.passwordKept}</p> : null}
        </>
      ) : null}
      {detected ? (
        <p class="muted" role="status" id="acc-detected">
          {detected}
        </p>
      ) : null}
      <div class="mail-form-row">
        <button type="button" id="acc-signin-microsoft" onClick={() => signIn("microsoft")} disabled={busy !== ""}>
          {T.signInMicrosoft}
        </button>
        <button type="button" id="acc-signin-google" onClick={() => signIn("google")} disabled={busy !== ""}>
          {T.signInGoogle}
        </button>
        {signingIn ? (
          <button type="button" onClick={cancelSignIn}>
            {T.cancel}
          </button>
        ) : null}
      </div>
      <div class="mail-form-pair">
        {text("acc-label", T.label, a.label, (v) => set("label", v))}
        {text("acc-name", T.displayName, a.display_name, (v) => set("display_name", v))}
      </div>
      {a.auth === "password" ? (
        <details
          id="acc-manual"
          class="mail-manual"
          open={manual}
          onToggle={(e) => setManual((e.currentTarget as HTMLDetailsElement).open)}
        >
          <summary>{T.manualSetup}</summary>
          {text("acc-username", T.username, a.username, (v) => set("username", v))}
          {server("imap")}
          {server("smtp")}
        </details>
      ) : (
        // The native side stores a signed-in account with its provider's servers.
        <p class="muted" id="acc-servers">
          {a.auth === "oauth_google" ? T.serversGoogle : T.serversMicrosoft}
        </p>
      )}
      <div class="mail-field">
        <label for="acc-signature">{T.signature}</label>
        <textarea
          id="acc-signature"
          rows={3}
          value={a.signature}
          onInput={(e) => set("signature", (e.currentTarget as HTMLTextAreaElement).value)}
        />
      </div>
      <div class="mail-check">
        <input
          id="acc-notify"
          type="checkbox"
          checked={a.notify}
          onChange={(e) => set("notify", (e.currentTarget as HTMLInputElement).checked)}
        />
        <label for="acc-notify">{T.notify}</label>
      </div>
      <div ref={result}>
        {status ? (
          <p class="muted" role="status" id="acc-status">
            {status}
          </p>
        ) : null}
        <ErrorLine id="acc-error" text={error} />
      </div>
      <div class="mail-form-row">
        <button type="button" id="acc-test" onClick={test} disabled={busy !== ""}>
          {busy === "test" ? T.testing : T.testConnection}
        </button>
        <button type="submit" id="acc-save" class="primary" disabled={busy !== ""}>
          {T.saveAccount}
        </button>
        <button type="button" id="acc-cancel" onClick={close} disabled={busy === "save"}>
          {T.cancel}
        </button>
        {editing && p.onDelete && !confirming ? (
          <button type="button" id="acc-delete" class="danger mail-push" onClick={() => setConfirming("delete")}>
            {T.deleteAccount}
          </button>
        ) : null}
      </div>
      {confirming === "discard" ? (
        <div class="mail-confirm" role="alertdialog" aria-labelledby="acc-confirm-text">
          <p id="acc-confirm-text">{T.discardAccountQuestion}</p>
          <button type="button" id="acc-discard" class="danger" onClick={p.onCancel}>
            {T.discard}
          </button>
          <button type="button" id="acc-keep" ref={keep} onClick={() => setConfirming("")}>
            {T.keepEditing}
          </button>
        </div>
      ) : null}
      {confirming === "delete" ? (
        <div class="mail-confirm" role="alertdialog" aria-labelledby="acc-confirm-text">
          <p id="acc-confirm-text">{T.confirmDeleteAccount}</p>
          <button type="button" id="acc-delete-yes" class="danger" onClick={() => p.onDelete?.(p.account)}>
            {T.deleteAccount}
          </button>
          <button type="button" id="acc-delete-no" ref={keep} onClick={() => setConfirming("")}>
            {T.cancel}
          </button>
        </div>
      ) : null}
    </form>
  );
}
