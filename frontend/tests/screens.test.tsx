import "./dom";
import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setBridge } from "../src/app/kelo";
import { listTrash, moveToTrash, restoreFromTrash } from "../src/screens/conversations/trash";
import { SettingsScreen } from "../src/screens/settings";
import {
  configForCommand,
  configForStore,
  configFromStore,
  loadProviderConfig,
  type ProviderConfig,
  resetProviderConfig,
  providerForm,
  setProviderForm,
} from "../src/app/providerSettings";
import type { Conversation } from "../src/app/native/commands";
import { resetRestore, SigninScreen } from "../src/screens/signin";
import { readDomains, sessionState } from "../src/screens/signin/session";
import type { UpdateInfo } from "../src/app/commands";
import { type CommandHandlers, fakeChannel } from "./channel";
import { settle } from "./dom";
import { click, mount, type } from "./ui";

// The native channel: commands from a table, the settings store and the
// keyring's provider keys in memory, every call recorded.
function bridge(answers: CommandHandlers) {
  const files: Record<string, Record<string, unknown>> = {};
  const keys: Record<string, string> = {};
  const store: CommandHandlers = {
    provider_key_get: (a) => keys[a.providerType] ?? null,
    provider_key_set: (a) => {
      const type = a.providerType;
      if (a.apiKey.trim() === "") delete keys[type];
      else keys[type] = a.apiKey;
      return null;
    },
    "plugin:store|get": (a) => files[a.path]?.[a.key] ?? null,
    "plugin:store|set": (a) => {
      (files[a.path] ||= {})[a.key] = a.value;
      return null;
    },
    "plugin:store|save": () => null,
  };
  const b = fakeChannel({ ...store, ...answers });
  setBridge(b);
  const calls = b.calls;
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { calls, files, keys, sent };
}

async function choose(root: Element, selector: string, value: string) {
  const el = root.querySelector<HTMLSelectElement>(selector)!;
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new window.Event("change", { bubbles: true }));
  });
}

const tenants = [
  {
    id: "a1",
    name: "Acme",
    database_name: "acme_db",
    role: "owner",
    suspended: false,
    blocked: false,
    archived: false,
  },
  {
    id: "b2",
    name: "Beta",
    database_name: "beta_db",
    role: "member",
    suspended: false,
    blocked: false,
    archived: false,
  },
  {
    id: "c3",
    name: "Velha",
    database_name: "old_db",
    role: "member",
    suspended: false,
    blocked: false,
    archived: true,
  },
];
const session = (database: string) => ({
  username: "bia",
  database,
  user_id: "bbbbbbbbbbbbbbbbbbbbbbb2",
  ui_theme: "dark",
  accessible_tenants: tenants,
  role: "owner",
});

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = "";
  setBridge(null);
});

describe("domains", () => {
  it("reads the shapes the back end may send", () => {
    const table: [unknown, { name: string; label: string }[]][] = [
      [
        [{ name: "vendas", label: "Vendas" }, { name: "financeiro" }],
        [
          { name: "vendas", label: "Vendas" },
          { name: "financeiro", label: "financeiro" },
        ],
      ],
      [["compras", " ", 3], [{ name: "compras", label: "compras" }]],
      [{ docs: [{ id: "rh", title: "RH" }, { label: "sem nome" }, null] }, [{ name: "rh", label: "RH" }]],
      [{ unread: 1 }, []],
      ["vendas", []],
      [null, []],
    ];
    for (const [value, want] of table) assert.deepEqual(readDomains(value), want, JSON.stringify(value));
  });
});

describe("provider configuration", () => {
  it("sends only what the chosen provider uses and never stores the key", () => {
    const table: [ProviderConfig, ProviderConfig][] = [
      [
        { type: "anthropic_api", apiKey: "sk-1", model: " claude ", ollamaUrl: "http://x", cliPaths: { codex: "  " } },
        { type: "anthropic_api", apiKey: "sk-1", model: "claude" },
      ],
      [
        { type: "ollama", apiKey: "sk-1", model: "", ollamaUrl: " http://h:1 " },
        { type: "ollama", ollamaUrl: "http://h:1" },
      ],
      [
        { type: "codex", model: "gpt", cliPaths: { codex: " /opt/codex ", gemini: "" } },
        { type: "codex", model: "gpt", cliPaths: { codex: "/opt/codex" } },
      ],
      [{ type: "none", model: "x", apiKey: "k" }, { type: "none" }],
    ];
    for (const [form, want] of table) {
      assert.deepEqual(configForCommand(form), want, form.type);
      assert.equal("apiKey" in configForStore(form), false, form.type);
    }
    assert.deepEqual(configFromStore({ type: "gemini", model: 3, cliPaths: { gemini: "/g", x: null }, apiKey: "k" }), {
      type: "gemini",
      cliPaths: { gemini: "/g" },
    });
    assert.deepEqual(configFromStore({ type: "Ollama" }), { type: "none" });
    assert.deepEqual(configFromStore(null), { type: "none" });
  });
});

describe("provider choice", () => {
  it("keeps the model chosen with each provider across a switch to another and back", async () => {
    resetProviderConfig();
    const stored: unknown[] = [];
    bridge({
      "plugin:store|set": (a) => {
        stored.push(a.value);
        return null;
      },
      "plugin:store|save": () => null,
      provider_key_get: () => "",
    });
    await setProviderForm({ type: "anthropic_api", model: "claude-demo" }, true);
    await setProviderForm({ ...providerForm(), type: "ollama", model: "" }, true);
    assert.equal(providerForm().model, "", "Ollama's own default");
    await setProviderForm({ ...providerForm(), model: "llama3" }, true);
    await setProviderForm({ ...providerForm(), type: "anthropic_api", model: "" }, true);
    assert.equal(providerForm().model, "claude-demo");
    assert.equal(configForCommand(providerForm()).model, "claude-demo");
    assert.equal("models" in configForCommand(providerForm()), false, "never sent");
    await setProviderForm({ ...providerForm(), type: "ollama", model: "" }, true);
    assert.equal(providerForm().model, "llama3");
    assert.deepEqual(configFromStore(stored.at(-1)).models, { anthropic_api: "claude-demo" }, "kept in the file");
    resetProviderConfig();
  });
});

describe("provider settings load", () => {
  it("keeps an edit made while the stored choice is still loading", async () => {
    for (const editFirst of [false, true]) {
      resetProviderConfig();
      let release: (v: unknown) => void = () => {};
      bridge({ "plugin:store|get": () => new Promise((r) => (release = r)) });
      const loading = loadProviderConfig();
      if (editFirst) await setProviderForm({ type: "ollama" }, false);
      release({ type: "gemini", model: "auto" });
      assert.deepEqual(
        await loading,
        editFirst ? { type: "ollama" } : { type: "gemini", model: "auto", apiKey: undefined },
      );
    }
  });
});

describe("sign-in screen", () => {
  it("restores, signs in, shows errors in place and takes the password when a switch needs it", async () => {
    resetRestore();
    const f = bridge({
      check_auth: () => null,
      get_api_url: () => "https://api.exemplo.com.br",
      login: (a) => {
        if (a.password !== "certa") throw "401 — usuário ou senha inválidos";
        return session(a.databaseName as string);
      },
      identity_status: () => ({ has_secondary: false, secondary_active: false, impersonated: false }),
      get_domains: () => [
        { name: "vendas", label: "Vendas" },
        { name: "financeiro", label: "Financeiro" },
      ],
      switch_tenant: () => {
        throw "needs-password";
      },
    });
    const root = await mount(<SigninScreen />);
    assert.equal(f.sent("check_auth").length, 1);
    await type(root, "#login-user", " bia ");
    await type(root, "#login-password", "errada");
    await type(root, "#login-company", "acme_db");
    await click(root, "#login button[type=submit]");
    // The sentence from the back end's words, the command's text under "Detalhes".
    assert.equal(
      root.querySelector("#login [role=alert] p.error")!.textContent,
      "Usuário ou senha inválidos. Confira os dados e tente de novo.",
    );
    assert.equal(
      root.querySelector("#login [role=alert] details pre")!.textContent,
      "401 — usuário ou senha inválidos",
    );
    await type(root, "#login-password", "certa");
    await click(root, "#login button[type=submit]");
    assert.deepEqual(f.sent("login")[1], { username: "bia", password: "certa", databaseName: "acme_db" });
    assert.match(root.querySelector("#session-user")!.textContent!, /bia.*acme_db/);
    // Archived companies are not offered; the domain defaults to the first.
    const offered = [...root.querySelectorAll("#tenant-choice option")].map((o) => o.getAttribute("value"));
    assert.deepEqual(offered, ["acme_db", "beta_db"]);
    assert.equal(sessionState().domain, "vendas");
    await choose(root, "#tenant-choice", "beta_db");
    await click(root, "#switch-tenant");
    assert.deepEqual(f.sent("switch_tenant"), [{ databaseName: "beta_db" }]);
    assert.equal((root.querySelector("#tenant-password-user") as HTMLInputElement).value, "bia");
    // The focus moves into the form that showed, on the field to fill.
    assert.equal(document.activeElement, root.querySelector("#tenant-password-password"));
    await type(root, "#tenant-password-password", "certa");
    await click(root, "#tenant-password button[type=submit]");
    assert.deepEqual(f.sent("login")[2], { username: "bia", password: "certa", databaseName: "beta_db" });
    assert.match(root.querySelector("#session-user")!.textContent!, /beta_db/);
    assert.equal(root.querySelector("#tenant-password"), null);
  });

  it("offers the user and the company of the last sign-out again", async () => {
    resetRestore();
    bridge({
      check_auth: () => null,
      get_api_url: () => "https://api.exemplo.com.br",
      login: (a) => session(a.databaseName as string),
      logout: () => null,
      identity_status: () => ({ has_secondary: false, secondary_active: false, impersonated: false }),
      get_domains: () => [],
    });
    const root = await mount(<SigninScreen />);
    await type(root, "#login-user", "bia");
    await type(root, "#login-password", "certa");
    await type(root, "#login-company", "acme_db");
    await click(root, "#login button[type=submit]");
    await click(root, "#signout");
    await click(root, "#signout-confirm");
    await act(settle);
    const value = (id: string) => root.querySelector<HTMLInputElement>(id)!.value;
    assert.deepEqual([value("#login-user"), value("#login-password"), value("#login-company")], ["bia", "", "acme_db"]);
  });
});

describe("connection panel", () => {
  it("keeps an address typed before the one in use arrives", async () => {
    resetRestore();
    let give: (url: string) => void = () => {};
    const inUse = new Promise<string>((resolve) => (give = resolve));
    bridge({ check_auth: () => null, get_api_url: () => inUse });
    const root = await mount(<SigninScreen />);
    await type(root, "#api-url", "http://127.0.0.1:8080");
    await act(async () => give("https://api.kelo.com.br"));
    await act(settle);
    assert.equal((root.querySelector("#api-url") as HTMLInputElement).value, "http://127.0.0.1:8080");
  });

  it("says an address is in use only when the server answers there", async () => {
    resetRestore();
    let answers = false;
    bridge({
      check_auth: () => null,
      get_api_url: () => "https://api.kelo.com.br",
      set_api_url: () => null,
      check_connection: () => {
        if (!answers) throw "Sem conexao: Connection failed: Connection refused";
        return "Conectado a http://127.0.0.1:9";
      },
    });
    const root = await mount(<SigninScreen />);
    await type(root, "#api-url", "http://127.0.0.1:9");
    await click(root, "#connection-title + form button[type=submit]");
    assert.equal(root.querySelector("#connection-result"), null);
    assert.equal(
      root.querySelector("#connection-unreached p.error")!.textContent,
      "O endereço foi guardado, mas o servidor não respondeu nele. Confira o endereço e tente de novo.",
    );
    assert.equal(
      root.querySelector("#connection-unreached details pre")!.textContent,
      "Sem conexao: Connection failed: Connection refused",
    );
    answers = true;
    await click(root, "#connection-title + form button[type=submit]");
    assert.equal(root.querySelector("#connection-unreached"), null);
    assert.equal(
      root.querySelector("#connection-result")!.textContent,
      "Endereço em uso. Conectado a http://127.0.0.1:9",
    );
  });
});

describe("session restore", () => {
  it("takes the back end's fresh record and renews a token it refuses", async () => {
    // refresh_current_user answers, in turn; silent_reauth's answer; then the
    // database shown, the error shown in place, and the renewals asked for.
    const table: [(string | null)[], string | null, string, string, number][] = [
      [[null], null, "beta_db", "", 0],
      [["401 — token expirado", null], null, "beta_db", "", 1],
      [
        ["401 — token expirado"],
        "no-cached-password",
        "acme_db",
        "Não há senha guardada; entre de novo.|no-cached-password",
        1,
      ],
      [
        ["Request failed: conexão recusada"],
        null,
        "acme_db",
        "Não foi possível conectar ao servidor. Confira a sua conexão com a internet e tente de novo.|Request failed: conexão recusada",
        0,
      ],
    ];
    for (const [refreshes, reauth, shown, problem, renewals] of table) {
      resetRestore();
      const answers = [...refreshes];
      const f = bridge({
        check_auth: () => session("acme_db"),
        get_api_url: () => "",
        refresh_current_user: () => {
          const failure = answers.shift();
          if (failure) throw failure;
          return session("beta_db");
        },
        silent_reauth: () => {
          if (reauth) throw reauth;
          return null;
        },
        identity_status: () => ({ has_secondary: false, secondary_active: false, impersonated: false }),
        get_domains: () => [],
      });
      const root = await mount(<SigninScreen />);
      const what = JSON.stringify(refreshes);
      assert.match(root.querySelector("#session-user")!.textContent!, new RegExp(shown), what);
      const note = root.querySelector("#session-title ~ [role=alert]");
      const seen = note ? [note.querySelector("p.error")!.textContent, note.querySelector("pre")!.textContent] : [];
      assert.equal(seen.join("|"), problem, what);
      assert.equal(f.sent("silent_reauth").length, renewals, what);
      render(null, root);
    }
  });
});

describe("second identity and impersonation", () => {
  it("offers what the identity state allows and sends the command of each button", async () => {
    // identity state, role -> the button that shows (none: the paired sign-in
    // form), whether impersonation is offered, and the command it sends.
    const table: [[boolean, boolean, boolean], string, string | null, boolean, string | null][] = [
      [[false, false, false], "member", null, false, null],
      [[false, false, false], "root", null, true, null],
      [[true, false, false], "root", "#switch-identity", true, "switch_identity"],
      [[true, true, false], "member", "#switch-identity", false, "switch_identity"],
      [[true, true, true], "root", "#end-impersonation", false, "end_impersonation"],
    ];
    for (const [[has, active, imp], role, button, offersImpersonation, command] of table) {
      resetRestore();
      const f = bridge({
        check_auth: () => ({ ...session("acme_db"), role }),
        refresh_current_user: () => ({ ...session("acme_db"), role }),
        get_api_url: () => "",
        identity_status: () => ({ has_secondary: has, secondary_active: active, impersonated: imp }),
        get_domains: () => [],
        switch_identity: () => ({ ...session("acme_db"), role }),
        end_impersonation: () => ({ ...session("acme_db"), role }),
      });
      const root = await mount(<SigninScreen />);
      const what = JSON.stringify([has, active, imp, role]);
      assert.equal(!!root.querySelector("#dual-signin"), button === null, what);
      assert.equal(!!root.querySelector("#impersonate"), offersImpersonation, what);
      if (button) {
        await click(root, button);
        assert.equal(f.sent(command!).length, 1, what);
        assert.equal(f.sent("identity_status").length, 2, what);
      }
      render(null, root);
    }
  });
});

describe("conversations trash", () => {
  it("moves to the trash by saving the flag, lists and restores from the remembered ids", async () => {
    const records: Record<string, Record<string, unknown>> = {
      c1: {
        id: "c1",
        name: "Vendas",
        domain_context: "vendas",
        messages: [],
        created_at: 1,
        updated_at: 5,
        is_archived: false,
        is_trash: false,
      },
      c2: {
        id: "c2",
        domain_context: "",
        messages: [],
        created_at: 1,
        updated_at: 9,
        is_archived: true,
        is_trash: false,
      },
    };
    const f = bridge({
      get_conversation: (a) => (records[a.id] as unknown as Conversation | undefined) ?? null,
      save_conversation: (a) => {
        const c = a.conversation as unknown as Record<string, unknown>;
        records[c.id as string] = c;
        return null;
      },
    });
    await moveToTrash("u1", "c1");
    await moveToTrash("u1", "c2");
    await moveToTrash("u1", "c1");
    assert.equal(records.c1.is_trash, true);
    assert.equal(records.c2.is_archived, true, "the rest of the record is sent back whole");
    assert.deepEqual(f.files["ui.json"]["trash:u1"], ["c1", "c2"]);
    delete records.c2; // deleted elsewhere
    assert.deepEqual(
      (await listTrash("u1")).map((c) => c.id),
      ["c1"],
    );
    assert.deepEqual(f.files["ui.json"]["trash:u1"], ["c1"]);
    assert.deepEqual(await listTrash("u2"), []);
    await restoreFromTrash("u1", "c1");
    assert.equal(records.c1.is_trash, false);
    assert.deepEqual(f.files["ui.json"]["trash:u1"], []);
  });
});

describe("settings screen", () => {
  it("checks the provider in the form and shows the hint in words", async () => {
    resetProviderConfig();
    const f = bridge({
      check_provider: () => ({
        ok: false,
        kind: "bad_credentials",
        message: "API key invalida",
        hint: {
          shell: "PowerShell",
          command: null,
          docsUrl: "https://console.exemplo.com/keys",
          docsLabel: "settings.provider.open_console",
          note: "settings.provider.note_paste_key",
        },
      }),
      list_provider_models: () => {
        throw "Anthropic retornou 401";
      },
      open_external: () => null,
    });
    const root = await mount(<SettingsScreen />);
    await choose(root, "#provider-type", "anthropic_api");
    await type(root, "#provider-key", "sk-errada");
    await click(root, "#load-models");
    assert.equal(
      root.querySelector("#models-status p.error")!.textContent,
      "O provedor Anthropic recusou a API key. Confira a chave em Configurações.",
    );
    assert.equal(root.querySelector("#models-status pre")!.textContent, "Anthropic retornou 401");
    await click(root, "#check-provider");
    assert.deepEqual(f.sent("check_provider"), [
      { providerConfig: { type: "anthropic_api", apiKey: "sk-errada" }, forceRefresh: false },
    ]);
    const result = root.querySelector<HTMLElement>("#provider-check-result")!;
    assert.equal(result.dataset.ok, "false");
    assert.match(result.textContent!, /Credenciais inválidas: O provedor recusou a chave/);
    assert.equal(result.querySelector("details pre")!.textContent, "API key invalida");
    assert.match(result.textContent!, /cole-a no campo API key/);
    await click(root, "#provider-check-result .hint button");
    assert.deepEqual(f.sent("open_external"), [{ url: "https://console.exemplo.com/keys" }]);
    assert.deepEqual(f.files["settings.json"].providerConfig, { type: "anthropic_api", model: "" });
  });

  it("keeps each provider's key in the keyring, never in the settings file", async () => {
    resetProviderConfig();
    const f = bridge({});
    f.keys.openai_api = "sk-antiga";
    let root = await mount(<SettingsScreen />);
    const key = () => root.querySelector<HTMLInputElement>("#provider-key")!;
    await choose(root, "#provider-type", "anthropic_api");
    assert.equal(key().value, "");
    await type(root, "#provider-key", "sk-nova");
    await choose(root, "#provider-key", "sk-nova");
    await act(settle);
    assert.deepEqual(f.keys, { openai_api: "sk-antiga", anthropic_api: "sk-nova" });
    await choose(root, "#provider-type", "openai_api");
    await act(settle);
    assert.equal(key().value, "sk-antiga", "the other type's key is loaded");
    assert.deepEqual(configForCommand(providerForm()).apiKey, "sk-antiga");
    await choose(root, "#provider-key", "  ");
    await act(settle);
    assert.deepEqual(f.keys, { anthropic_api: "sk-nova" }, "a blank key removes it");
    await choose(root, "#provider-type", "anthropic_api");
    render(null, root);
    root.remove();

    resetProviderConfig();
    root = await mount(<SettingsScreen />);
    assert.equal(key().value, "sk-nova", "read back after a restart");
    assert.doesNotMatch(JSON.stringify(f.files), /sk-/);
    render(null, root);
    root.remove();
  });

  it("says in place why the keyring gave no key, until a key is typed", async () => {
    resetProviderConfig();
    bridge({
      provider_key_get: () => {
        throw "Chaveiro do sistema indisponível: sem barramento de sessão";
      },
    });
    const root = await mount(<SettingsScreen />);
    await choose(root, "#provider-type", "anthropic_api");
    await act(settle);
    const alert = () => root.querySelector<HTMLElement>(".field [role=alert]");
    assert.equal(alert()?.textContent, "Chaveiro do sistema indisponível: sem barramento de sessão");
    assert.equal(root.querySelector<HTMLInputElement>("#provider-key")!.value, "");
    await type(root, "#provider-key", "sk-digitada");
    assert.equal(alert(), null);
    render(null, root);
    root.remove();
  });

  it("checks for an update, installs it and offers the restart; failures stay in place", async () => {
    resetProviderConfig();
    let install: () => null = () => {
      throw "Falha ao baixar/instalar: assinatura inválida";
    };
    let check: () => UpdateInfo | null = () => null;
    const f = bridge({
      "plugin:updater|check": () => check(),
      "plugin:updater|download_and_install": () => install(),
      "plugin:process|restart": () => null,
    });
    const root = await mount(<SettingsScreen />);
    const checkTexts: [string, string][] = [
      [
        "não foi possível buscar o manifesto de atualização: falha de conexão",
        "Não foi possível falar com o servidor de atualizações. Confira a sua conexão com a internet e tente de novo.",
      ],
      [
        "o servidor de atualização respondeu 503",
        "O servidor de atualizações não atendeu a consulta agora. Tente de novo mais tarde.",
      ],
      [
        "manifesto de atualização inválido",
        "O servidor de atualizações respondeu algo que não pôde ser lido. Tente de novo mais tarde.",
      ],
    ];
    for (const [native, sentence] of checkTexts) {
      check = () => {
        throw native;
      };
      await click(root, "#check-update");
      assert.equal(root.querySelector("#update-status p.error")!.textContent, sentence);
      assert.equal(root.querySelector("#update-status details pre")!.textContent, native);
    }
    check = () => null;
    await click(root, "#check-update");
    assert.equal(root.querySelector("#update-result")!.textContent, "Você já está na versão mais recente.");
    check = () => ({ available: true, currentVersion: "0.3.87", version: "0.4.0", date: null, body: "Correções." });
    await click(root, "#check-update");
    assert.match(
      root.querySelector("#update-result")!.textContent!,
      /Versão 0.4.0 disponível \(instalada: 0.3.87\)\.Correções\./,
    );
    await click(root, "#update-result button");
    assert.equal(
      root.querySelector("#update-result [role=alert] p.error")!.textContent,
      "Falha ao baixar/instalar: assinatura inválida",
    );
    // The updater's own texts become sentences, the text under "Detalhes".
    install = () => {
      throw "o download do pacote falhou: Connection refused";
    };
    await click(root, "#update-result button");
    assert.equal(
      root.querySelector("#update-result [role=alert] p.error")!.textContent,
      "O download da atualização falhou. Confira a sua conexão com a internet e tente de novo.",
    );
    assert.equal(
      root.querySelector("#update-result [role=alert] details pre")!.textContent,
      "o download do pacote falhou: Connection refused",
    );
    install = () => null;
    await click(root, "#update-result button");
    assert.match(root.querySelector("#update-result")!.textContent!, /Atualização instalada/);
    await click(root, "#update-result button.primary");
    assert.equal(f.sent("plugin:process|restart").length, 1);
  });
});
