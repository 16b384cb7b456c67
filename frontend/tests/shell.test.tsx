import "./dom";
import assert from "node:assert/strict";
import { describe, it, beforeEach } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "../src/app/App";
import { CommandError, invoke, listen, setBridge } from "../src/app/kelo";
import { interceptLinks, isExternalUrl } from "../src/app/opener";
import { navigate } from "../src/app/router";
import { resetProviderConfig } from "../src/app/providerSettings";
import { resetRestore } from "../src/screens/signin";
import { type CommandHandlers, fakeChannel } from "./channel";
import { settle } from "./dom";
import { click, mount, type } from "./ui";

// The native channel: answers from a table, records calls.
function fakeBridge(answers: CommandHandlers) {
  const bridge = fakeChannel(answers);
  return { bridge, calls: bridge.calls, emit: bridge.emit };
}

describe("command channel", () => {
  beforeEach(() => setBridge(null));

  it("passes answers through and turns rejections into the command's own text", async () => {
    const f = fakeBridge({
      search_data_units: (a) => a,
      check_connection: () => {
        throw "Sessão expirada.";
      },
      get_api_url: () => {
        throw new Error("Falha de rede");
      },
    });
    setBridge(f.bridge);
    assert.deepEqual(await invoke("search_data_units", { q: "a" }), { q: "a" });
    for (const [cmd, text] of [
      ["check_connection", "Sessão expirada."],
      ["get_api_url", "Falha de rede"],
      ["ping", "Command ping not found"],
    ] as const) {
      await assert.rejects(
        invoke(cmd),
        (e: unknown) => e instanceof CommandError && e.message === text && e.command === cmd,
      );
    }
  });

  it("rejects when there is no channel", async () => {
    await assert.rejects(invoke("ping"), /Canal de comandos indisponível/);
  });

  it("delivers event payloads until unlistened", async () => {
    const f = fakeBridge({});
    setBridge(f.bridge);
    const seen: unknown[] = [];
    const stop = await listen("chat:chunk", (p) => seen.push(p));
    f.emit("chat:chunk", { n: 1 });
    stop();
    await settle();
    f.emit("chat:chunk", { n: 2 });
    assert.deepEqual(seen, [{ n: 1 }]);
  });
});

describe("links", () => {
  it("classifies addresses", () => {
    const table: [string, boolean][] = [
      ["https://exemplo.com.br/a", true],
      ["http://exemplo.com", true],
      ["MAILTO:a@b.c", true],
      ["tel:+5511999999999", true],
      ["javascript:alert(1)", false],
      ["kelo://app/index.html", false],
      ["data:text/html,x", false],
      ["/assets/app.js", false],
    ];
    for (const [url, external] of table) assert.equal(isExternalUrl(url), external, url);
  });

  it("never lets a click navigate; web links go to the opener", async () => {
    const f = fakeBridge({ "plugin:opener|open_url": () => null });
    setBridge(f.bridge);
    const stop = interceptLinks(document);
    document.body.innerHTML =
      '<a id="web" href="https://exemplo.com.br/x">web</a><a id="js" href="javascript:void(0)">js</a><a id="rel" href="/index.html">rel</a>';
    for (const id of ["web", "js", "rel"]) {
      const ev = new window.MouseEvent("click", { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(ev);
      assert.equal(ev.defaultPrevented, true, id);
    }
    // A click that the window's own handler already took is left alone.
    const taken = new window.MouseEvent("click", { bubbles: true, cancelable: true });
    taken.preventDefault();
    document.getElementById("web")!.dispatchEvent(taken);
    await settle();
    assert.deepEqual(f.calls, [{ cmd: "plugin:opener|open_url", args: { url: "https://exemplo.com.br/x" } }]);
    stop();
    document.body.innerHTML = "";
  });
});

describe("shell", () => {
  it("shows the product and the version, keeps a passed ping quiet, and switches screens", async () => {
    const f = fakeBridge({ ping: () => "Bridge OK — 1", "plugin:app|version": () => "0.3.87" });
    setBridge(f.bridge);
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(async () => {
      render(<App />, root);
    });
    await act(settle);
    assert.equal(root.querySelector("#product")!.textContent, "Kelo Client");
    const ping = root.querySelector<HTMLElement>("#ping")!;
    assert.equal(ping.dataset.state, "ok");
    // A health check that passed says nothing.
    assert.equal(ping.textContent, "");
    assert.equal(root.querySelector("#version")!.textContent, "Versão 0.3.87");
    await act(() => navigate("settings"));
    assert.equal(root.querySelector<HTMLElement>("main")!.dataset.screen, "settings");
    assert.equal(root.querySelector('[aria-current="page"]')!.textContent, "Configurações");
    render(null, root);
    root.remove();
  });

  it("shows a failed ping in the command's words", async () => {
    const f = fakeBridge({});
    setBridge(f.bridge);
    const root = document.createElement("div");
    await act(async () => {
      render(<App />, root);
    });
    await act(settle);
    const ping = root.querySelector<HTMLElement>("#ping")!;
    assert.equal(ping.dataset.state, "error");
    assert.equal(ping.textContent, "Sem resposta do processo nativo: Command ping not found");
    render(null, root);
  });
});

describe("first run and the whole window", () => {
  // A tenant the user may enter.
  const OPEN = { suspended: false, blocked: false, archived: false };
  const BIA = {
    username: "bia",
    database: "acme_db",
    user_id: "u1",
    ui_theme: null,
    role: "member",
    accessible_tenants: [
      { id: "t1", name: "Acme Ltda", database_name: "acme_db", role: "member", ...OPEN },
      { id: "t2", name: "Beta SA", database_name: "beta_db", role: "member", ...OPEN },
    ],
  };

  // The native side of a fresh install: no session, an empty ui.json.
  function firstRun() {
    const files: Record<string, Record<string, unknown>> = {};
    let signedIn: typeof BIA | null = null;
    const f = fakeBridge({
      ping: () => "Bridge OK — 1",
      "plugin:app|version": () => "0.3.87",
      check_auth: () => signedIn,
      refresh_current_user: () => signedIn as typeof BIA,
      login: () => (signedIn = BIA),
      logout: () => {
        signedIn = null;
        return null;
      },
      identity_status: () => ({ has_secondary: false, secondary_active: false, impersonated: false }),
      get_domains: () => [],
      get_api_url: () => "https://erp.exemplo.com",
      "plugin:store|get": (a) => {
        const { path, key } = a as { path: string; key: string };
        return files[path]?.[key] ?? null;
      },
      "plugin:store|set": (a) => {
        const { path, key, value } = a as { path: string; key: string; value: unknown };
        (files[path] ||= {})[key] = value;
        return null;
      },
      "plugin:store|save": () => null,
    });
    setBridge(f.bridge);
    return { ...f, files };
  }

  async function mountApp() {
    const root = await mount(<App />);
    await act(settle);
    return root;
  }

  const screen = (root: Element) => root.querySelector<HTMLElement>("main")!.dataset.screen;

  it("points each company tab to the sign-in, opens the chat after it, and the last screen later", async () => {
    resetRestore();
    resetProviderConfig();
    navigate("signin");
    const f = firstRun();
    let root = await mountApp();
    assert.equal(screen(root), "signin");
    assert.match(root.querySelector("#login-intro")!.textContent!, /usuário, a senha e o banco de dados/);
    assert.equal(root.querySelector("#who"), null);

    // The chat before sign-in: one sentence and one button.
    await act(() => navigate("chat"));
    assert.match(root.querySelector("#signin-needed")!.textContent!, /entre na sua conta/);
    assert.equal(root.querySelector(".composer"), null);
    await click(root, "#signin-needed button");
    assert.equal(screen(root), "signin");

    await type(root, "#login-user", "bia");
    await type(root, "#login-company", "acme_db");
    await type(root, "#login-password", "certa");
    await click(root, "#login button[type=submit]");
    assert.equal(screen(root), "chat");
    // Who, and in which company by its name.
    assert.equal(root.querySelector("#who")!.textContent, "biaAcme Ltda");
    // No provider yet: the chat says so and leads to the settings.
    assert.match(root.querySelector("#no-provider")!.textContent!, /Configurações/);
    await click(root, "#no-provider button");
    assert.equal(screen(root), "settings");
    assert.equal(f.files["ui.json"].lastScreen, "settings");
    render(null, root);
    root.remove();

    // A later start opens the screen last used.
    resetRestore();
    navigate("signin");
    root = await mountApp();
    assert.equal(screen(root), "settings");
    render(null, root);
    root.remove();
  });

  it("asks before signing out, Escape keeps the session, and the user name stays", async () => {
    resetRestore();
    navigate("signin");
    const f = firstRun();
    await f.bridge.invoke("login", { username: "bia", password: "certa" });
    const root = await mountApp();
    assert.equal(screen(root), "signin");
    await click(root, "#signout");
    assert.equal(document.activeElement, root.querySelector("#signout-confirm"));
    await act(async () => {
      document.activeElement!.dispatchEvent(
        new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
      );
    });
    await act(settle);
    assert.equal(root.querySelector("#signout-confirm"), null);
    assert.equal(document.activeElement, root.querySelector("#signout"));
    assert.equal(f.calls.filter((c) => c.cmd === "logout").length, 0, "Escape signed out");
    await click(root, "#signout");
    await click(root, "#signout-confirm");
    await act(settle);
    assert.equal(f.calls.filter((c) => c.cmd === "logout").length, 1);
    assert.equal(root.querySelector<HTMLInputElement>("#login-user")!.value, "bia");
    assert.equal(document.activeElement, root.querySelector("#login-password"));
    assert.equal(root.querySelector("#who"), null);
    render(null, root);
    root.remove();
  });
});
