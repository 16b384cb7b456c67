// The account form's inputs (AccountForm.tsx): a labelled text line, and
// the host, port and security of one of the account's servers.
import type { MailServer } from "../../app/native/commands";
import type { MailSecurity } from "./api";
import { mailTexts as T } from "./texts";

export function AccountText(props: {
  id: string;
  label: string;
  value: string;
  onValue: (v: string) => void;
  type?: string;
}) {
  return (
    <div class="mail-field">
      <label for={props.id}>{props.label}</label>
      <input
        id={props.id}
        type={props.type ?? "text"}
        value={props.value}
        onInput={(e) => props.onValue((e.currentTarget as HTMLInputElement).value)}
      />
    </div>
  );
}

export function ServerFields(props: {
  which: "imap" | "smtp";
  server: MailServer;
  set: (k: keyof MailServer, v: string) => void;
}) {
  const { which, server, set } = props;
  return (
    <fieldset class="mail-server">
      <legend>{which === "imap" ? T.imap : T.smtp}</legend>
      <AccountText id={`acc-${which}-host`} label={T.host} value={server.host} onValue={(v) => set("host", v)} />
      <AccountText
        id={`acc-${which}-port`}
        label={T.port}
        value={String(server.port || "")}
        onValue={(v) => set("port", v)}
        type="number"
      />
      <div class="mail-field">
        <label for={`acc-${which}-security`}>{T.security}</label>
        <select
          id={`acc-${which}-security`}
          value={server.security}
          onChange={(e) => set("security", (e.currentTarget as HTMLSelectElement).value as MailSecurity)}
        >
          {(["tls", "start_tls", "plain"] as const).map((s) => (
            <option value={s}>{T.securities[s]}</option>
          ))}
        </select>
      </div>
    </fieldset>
  );
}
