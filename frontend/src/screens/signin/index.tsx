// The connection and sign-in screen, the one the window opens on: the back
// end's address, the sign-in form, and once signed in the company and
// domain choice, the second identity, impersonation and signing out. The
// stored session is restored (check_auth) when the screen first shows.
import { useEffect, useRef, useState } from "preact/hooks";
import { navigate } from "../../app/router";
import { errorText, invoke } from "../../app/kelo";
import type { IdentityStatus, SessionInfo } from "../../app/native/commands";
import { useAction } from "../action";
import { useConfirm } from "../confirm";
import { Field } from "../Field";
import { ErrorNote, Status } from "../Status";
import "../screens.css";
import {
  chooseDomain,
  companyName,
  enterableTenants,
  type LastSignIn,
  refreshAround,
  rememberedSignIn,
  rememberSignIn,
  updateSession,
  useSession,
} from "./session";
import { signinTexts as T } from "./texts";

let restoreStarted = false;

// Restores the stored session once per run of the page: the stored record
// first, then the back end's fresh one. A token the back end no longer
// takes (401) is renewed with the cached password; when that fails too,
// the stored session stays shown with the error, so that the user can sign
// in again.
export function restoreSession(): Promise<void> {
  if (restoreStarted) return Promise.resolve();
  restoreStarted = true;
  return (async () => {
    let stored: SessionInfo | null;
    try {
      stored = await invoke("check_auth");
    } catch (e) {
      updateSession({ session: null, problem: errorText(e) });
      return;
    }
    if (!stored) {
      await refreshAround(null);
      return;
    }
    let fresh: SessionInfo = stored;
    let problem = "";
    try {
      fresh = await invoke("refresh_current_user");
    } catch (e) {
      problem = errorText(e);
      if (problem.startsWith("401")) {
        try {
          await invoke("silent_reauth");
          fresh = await invoke("refresh_current_user");
          problem = "";
        } catch (again) {
          problem = errorText(again);
        }
      }
    }
    await refreshAround(fresh);
    if (problem) updateSession({ problem });
  })();
}

// For the tests: the next mount restores again.
export function resetRestore(): void {
  restoreStarted = false;
  updateSession({ session: undefined });
}

function ConnectionPanel() {
  const [url, setUrl] = useState("");
  const [result, setResult] = useState("");
  // The check after a save that found nothing answering at the address.
  const [unreached, setUnreached] = useState("");
  const save = useAction();
  const test = useAction();
  // The address in use fills the field unless the user has typed in it
  // before it came: what they typed stays.
  useEffect(() => {
    invoke("get_api_url").then(
      (stored) => setUrl((typed) => typed || stored),
      () => {},
    );
  }, []);
  // A saved address is checked at once: "in use" only when the server answers there.
  const onSave = (e: Event) => {
    e.preventDefault();
    setResult("");
    setUnreached("");
    void save.run(async () => {
      await invoke("set_api_url", { url: url.trim() });
      try {
        setResult(`${T.urlSaved} ${await invoke("check_connection")}`);
      } catch (err) {
        setUnreached(errorText(err));
      }
    });
  };
  const onTest = () => {
    setResult("");
    setUnreached("");
    void test.run(async () => setResult(await invoke("check_connection")));
  };
  return (
    <section class="card" aria-labelledby="connection-title">
      <h3 id="connection-title">{T.connection}</h3>
      <form class="row" onSubmit={onSave}>
        <Field id="api-url" class="grow" label={T.apiUrl} type="url" spellcheck={false} value={url} set={setUrl} />
        <button type="submit" disabled={save.busy || !url.trim()}>
          {T.saveUrl}
        </button>
        <button type="button" id="test-connection" disabled={test.busy} onClick={onTest}>
          {T.testConnection}
        </button>
      </form>
      <Status action={save} progress={T.working} />
      <Status action={test} progress={T.testing} />
      {unreached && !save.busy && <ErrorNote text={unreached} id="connection-unreached" words={() => T.urlUnreached} />}
      {result && !save.error && !test.error && (
        <p class="ok" role="status" id="connection-result">
          {result}
        </p>
      )}
    </section>
  );
}

// User, password and company: the sign-in of the primary identity, of the
// second identity, or again with a password for a company switch.
function CredentialsForm(props: {
  id: string;
  submit: string;
  progress: string;
  initial?: { username?: string; database?: string };
  lockUser?: boolean;
  command: "login" | "dual_login";
  after?: () => void;
  // Takes the focus when it shows: the first field to fill.
  focus?: boolean;
}) {
  const [username, setUsername] = useState(props.initial?.username ?? "");
  const form = useRef<HTMLFormElement>(null);
  const field = (name: string) => form.current?.querySelector<HTMLInputElement>(`input[name=${name}]`);
  useEffect(() => {
    if (props.focus) (username ? field("password") : field("username"))?.focus();
    // Only when the form shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // A name offered after the form showed (the one remembered from the last
  // sign-out) fills the field unless something was typed there; the focus
  // then moves on to the password.
  const offered = props.initial?.username ?? "";
  useEffect(() => {
    if (!offered) return;
    setUsername((typed) => typed || offered);
    if (props.focus && document.activeElement === field("username")) field("password")?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [offered]);
  const [password, setPassword] = useState("");
  const [database, setDatabase] = useState(props.initial?.database ?? "");
  // The same for the company offered with it.
  const offeredCompany = props.initial?.database ?? "";
  useEffect(() => {
    if (offeredCompany) setDatabase((typed) => typed || offeredCompany);
  }, [offeredCompany]);
  const action = useAction();
  const ready = username.trim() !== "" && password !== "" && database.trim() !== "";
  const onSubmit = (e: Event) => {
    e.preventDefault();
    if (!ready) return;
    void action.run(async () => {
      const args = { username: username.trim(), password, databaseName: database.trim() };
      await refreshAround(await invoke(props.command, args));
      setPassword("");
      props.after?.();
    });
  };
  return (
    <form id={props.id} class="form" ref={form} onSubmit={onSubmit} aria-busy={action.busy}>
      <Field
        id={props.id + "-user"}
        label={T.username}
        name="username"
        autocomplete="username"
        value={username}
        set={setUsername}
        readOnly={props.lockUser}
      />
      <Field
        id={props.id + "-password"}
        label={T.password}
        name="password"
        type="password"
        autocomplete="current-password"
        value={password}
        set={setPassword}
      />
      <Field
        id={props.id + "-company"}
        label={T.company}
        name="database"
        spellcheck={false}
        value={database}
        set={setDatabase}
      />
      <div class="actions">
        <button type="submit" class="primary" disabled={action.busy || !ready}>
          {props.submit}
        </button>
      </div>
      <Status action={action} progress={props.progress} />
    </form>
  );
}

function TenantChoice(props: { session: SessionInfo }) {
  const tenants = enterableTenants(props.session);
  const [choice, setChoice] = useState(props.session.database);
  const [needsPassword, setNeedsPassword] = useState("");
  const action = useAction();
  useEffect(() => setChoice(props.session.database), [props.session.database]);
  const onSwitch = (e: Event) => {
    e.preventDefault();
    setNeedsPassword("");
    void action.run(async () => {
      try {
        await refreshAround(await invoke("switch_tenant", { databaseName: choice }));
      } catch (err) {
        // A switch that needs the password again: the sign-in form below
        // takes it with this company.
        if ((err as Error).message.trim() === "needs-password") {
          setNeedsPassword(choice);
          return;
        }
        throw err;
      }
    });
  };
  if (tenants.length === 0) return <p class="muted">{T.noTenants}</p>;
  return (
    <div>
      <form class="row" onSubmit={onSwitch}>
        <div class="field grow">
          <label for="tenant-choice">{T.tenantChoice}</label>
          <select id="tenant-choice" value={choice} onChange={(e) => setChoice((e.target as HTMLSelectElement).value)}>
            {tenants.map((t) => (
              <option value={t.database_name} disabled={t.suspended}>
                {t.name || t.database_name}
              </option>
            ))}
          </select>
        </div>
        <button type="submit" id="switch-tenant" disabled={action.busy || choice === props.session.database}>
          {T.switchTenant}
        </button>
      </form>
      <Status action={action} progress={T.switching} />
      {needsPassword && (
        <div class="subcard">
          <p>{T.needsPassword}</p>
          <CredentialsForm
            id="tenant-password"
            submit={T.switchTenant}
            progress={T.switching}
            lockUser
            focus
            initial={{ username: props.session.username, database: needsPassword }}
            command="login"
            after={() => setNeedsPassword("")}
          />
        </div>
      )}
    </div>
  );
}

function DomainChoice() {
  const { domains, domain } = useSession();
  const action = useAction();
  if (domains.length === 0) return <p class="muted">{T.noDomains}</p>;
  return (
    <div class="field">
      <label for="domain-choice">{T.domain}</label>
      <select
        id="domain-choice"
        value={domain}
        onChange={(e) => {
          const name = (e.target as HTMLSelectElement).value;
          void action.run(() => chooseDomain(name));
        }}
      >
        {domains.map((d) => (
          <option value={d.name}>{d.label}</option>
        ))}
      </select>
      <Status action={action} progress={T.working} />
    </div>
  );
}

function SecondIdentity(props: { session: SessionInfo; identity: IdentityStatus }) {
  const { identity } = props;
  const action = useAction();
  const act = (cmd: "end_impersonation" | "switch_identity") =>
    void action.run(async () => {
      await refreshAround(await invoke(cmd));
    });
  let body;
  if (identity.impersonated && identity.secondary_active) {
    body = (
      <div class="row">
        <p class="warn grow">{T.impersonating}</p>
        <button type="button" id="end-impersonation" disabled={action.busy} onClick={() => act("end_impersonation")}>
          {T.endImpersonation}
        </button>
      </div>
    );
  } else if (identity.has_secondary && !identity.impersonated) {
    body = (
      <div class="row">
        <p class="grow" id="identity-state">
          {identity.secondary_active ? T.usingSecond : T.usingPrimary}
        </p>
        <button type="button" id="switch-identity" disabled={action.busy} onClick={() => act("switch_identity")}>
          {T.switchIdentity}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <p class="muted">{T.secondHelp}</p>
        <CredentialsForm id="dual-signin" submit={T.dualSignin} progress={T.signingIn} command="dual_login" />
      </>
    );
  }
  return (
    <section class="card" aria-labelledby="second-title">
      <h3 id="second-title">{T.secondTitle}</h3>
      {body}
      <Status action={action} progress={T.working} />
    </section>
  );
}

function Impersonation(props: { session: SessionInfo }) {
  const [userId, setUserId] = useState("");
  const [username, setUsername] = useState("");
  const [database, setDatabase] = useState(props.session.database);
  const action = useAction();
  const onSubmit = (e: Event) => {
    e.preventDefault();
    void action.run(async () => {
      await refreshAround(
        await invoke("impersonate_user", {
          userId: userId.trim(),
          username: username.trim(),
          databaseName: database.trim(),
        }),
      );
    });
  };
  return (
    <section class="card" aria-labelledby="impersonate-title">
      <h3 id="impersonate-title">{T.impersonateTitle}</h3>
      <form class="form" id="impersonate" onSubmit={onSubmit}>
        <Field id="imp-id" label={T.userId} spellcheck={false} value={userId} set={setUserId} />
        <Field id="imp-user" label={T.username} value={username} set={setUsername} />
        <Field id="imp-company" label={T.company} spellcheck={false} value={database} set={setDatabase} />
        <div class="actions">
          <button type="submit" disabled={action.busy || !userId.trim()}>
            {T.impersonate}
          </button>
        </div>
        <Status action={action} progress={T.working} />
      </form>
    </section>
  );
}

// "Sair" asks first; Escape or "Cancelar" keeps the session and puts the
// focus back on "Sair". The user name stays for the next sign-in.
function SignOut(props: { session: SessionInfo }) {
  const out = useAction();
  const confirm = useConfirm();
  const onSignOut = () =>
    void out.run(async () => {
      await invoke("logout");
      await rememberSignIn({ username: props.session.username, database: props.session.database }).catch(() => {});
      await refreshAround(null);
    });
  return (
    <>
      {confirm.asking ? (
        <div class="confirm" role="group" aria-labelledby="signout-question" onKeyDown={confirm.onKeyDown}>
          <p id="signout-question">{T.signoutQuestion}</p>
          <div class="actions">
            <button
              type="button"
              id="signout-confirm"
              class="danger"
              ref={confirm.confirmRef}
              disabled={out.busy}
              onClick={onSignOut}
            >
              {T.signoutConfirm}
            </button>
            <button type="button" id="signout-cancel" onClick={confirm.cancel}>
              {T.cancel}
            </button>
          </div>
        </div>
      ) : (
        <div class="actions">
          <button type="button" id="signout" class="danger" ref={confirm.askRef} onClick={confirm.ask}>
            {T.signout}
          </button>
        </div>
      )}
      <Status action={out} progress={T.signingOut} />
    </>
  );
}

function SessionPanel(props: { session: SessionInfo; identity: IdentityStatus; problem: string }) {
  const { session, identity } = props;
  return (
    <>
      <section class="card" aria-labelledby="session-title">
        <h3 id="session-title">{T.sessionTitle}</h3>
        <p id="session-user">
          {T.signedInAs} <strong>{session.username}</strong> {T.inCompany} <strong>{companyName(session)}</strong>
          {companyName(session) !== session.database ? <span class="muted"> ({session.database})</span> : null}
        </p>
        <p class="muted">
          {T.role}: {T.roles[session.role] ?? session.role}
        </p>
        {props.problem && <ErrorNote text={props.problem} />}
        <TenantChoice session={session} />
        <DomainChoice />
        <SignOut session={session} />
      </section>
      <SecondIdentity session={session} identity={identity} />
      {session.role === "root" && !identity.secondary_active && <Impersonation session={session} />}
    </>
  );
}

export function SigninScreen() {
  const { session, identity, problem } = useSession();
  const [last, setLast] = useState<LastSignIn>({ username: "", database: "" });
  useEffect(() => {
    void restoreSession();
  }, []);
  useEffect(() => {
    if (session !== null) return;
    let live = true;
    void rememberedSignIn().then((found) => live && setLast(found));
    return () => {
      live = false;
    };
  }, [session]);
  return (
    <section class="screen kscreen signin" aria-labelledby="signin-title">
      <h2 id="signin-title">{T.title}</h2>
      <div class="columns">
        <div class="column">
          {session === undefined && (
            <p class="busy-line" role="status">
              <span class="spinner" aria-hidden="true" />
              {T.restoring}
            </p>
          )}
          {session === null && (
            <section class="card" aria-labelledby="login-title">
              <h3 id="login-title">{T.signinTitle}</h3>
              <p class="muted" id="login-intro">
                {T.intro}
              </p>
              {problem && <ErrorNote text={problem} />}
              <CredentialsForm
                id="login"
                submit={T.signin}
                progress={T.signingIn}
                command="login"
                focus
                initial={last}
                after={() => navigate("chat")}
              />
            </section>
          )}
          {session && <SessionPanel session={session} identity={identity} problem={problem} />}
        </div>
        <div class="column">
          <ConnectionPanel />
        </div>
      </div>
    </section>
  );
}
