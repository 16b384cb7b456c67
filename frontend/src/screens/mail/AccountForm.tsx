// Adding or editing a mail account: the address and the password first;
// the provider is recognised from the address when it is left (a Microsoft
// or Google account then signs in through the browser, and the sign-in can
// be cancelled); the user name and the servers of a password account sit
// under "Configuração manual", opened when the provider is not known. The
// connection is tested before saving, its result in view. An account's
// form also deletes it, after asking.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { MailAccount } from "../../app/native/commands";
import { ErrorLine } from "../ErrorLine";
import { AccountText, ServerFields } from "./accountFields";
import { useAccountSteps } from "./accountSteps";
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
  const {
    a,
    set,
    setServer,
    password,
    setPassword,
    changed,
    status,
    error,
    busy,
    signingIn,
    detected,
    manual,
    setManual,
    detect,
    signIn,
    cancelSignIn,
    test,
    save,
  } = useAccountSteps(p.account, p.onSaved);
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
  // The question shows where the user is, however far the form is
  // scrolled (it stays at the sheet's bottom edge), with the focus on it.
  useEffect(() => {
    if (!confirming) return;
    keep.current?.closest(".mail-confirm")?.scrollIntoView?.({ block: "nearest" });
    keep.current?.focus();
  }, [confirming]);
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
          <AccountText id="acc-password" label={T.password} value={password} onValue={setPassword} type="password" />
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
        <AccountText id="acc-label" label={T.label} value={a.label} onValue={(v) => set("label", v)} />
        <AccountText
          id="acc-name"
          label={T.displayName}
          value={a.display_name}
          onValue={(v) => set("display_name", v)}
        />
      </div>
      {a.auth === "password" ? (
        <details
          id="acc-manual"
          class="mail-manual"
          open={manual}
          onToggle={(e) => setManual((e.currentTarget as HTMLDetailsElement).open)}
        >
          <summary>{T.manualSetup}</summary>
          <AccountText id="acc-username" label={T.username} value={a.username} onValue={(v) => set("username", v)} />
          <ServerFields which="imap" server={a.imap} set={(k, v) => setServer("imap", k, v)} />
          <ServerFields which="smtp" server={a.smtp} set={(k, v) => setServer("smtp", k, v)} />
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
