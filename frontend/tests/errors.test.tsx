import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { explainCheck, explainError } from "../src/app/errors";
import { ErrorNote } from "../src/screens/Status";
import { settle } from "./dom";

describe("error texts in words", () => {
  it("turns each raw form into its sentence, keeping the raw text whole as the details", () => {
    // raw, the sentence (or a part of it), retry
    const table: [string, string, boolean][] = [
      ['401 — {"detail":"Usuário ou senha inválidos"}', "Usuário ou senha inválidos. Confira os dados", false],
      ["401 — ", "Entre de novo na aba Conta", false],
      ['403 — {"detail":"sem acesso ao módulo"}', "Sem acesso ao módulo. Sua conta não tem permissão", false],
      ['422 — {"detail":[{"msg":"campo obrigatório"}]}', "Campo obrigatório. Confira os dados", false],
      ["404 — <html>Not Found</html>", "O servidor não encontrou", false],
      ['500 — {"detail":"Internal Server Error"}', "Tente de novo em instantes", true],
      ["503 — ", "O servidor teve um problema", true],
      [
        'Anthropic 529 — {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}',
        "O provedor Anthropic está sobrecarregado no momento. Tente de novo",
        true,
      ],
      ['Anthropic 401 — {"error":{"type":"authentication_error"}}', "recusou a API key", false],
      ["OpenAI 429 — rate limited", "O provedor OpenAI recebeu pedidos demais", true],
      ["OpenAI 404 — model", "não encontrou o modelo", false],
      [
        "Request failed: nenhum dado de http://127.0.0.1:9/api por 30000 ms",
        "O servidor demorou demais para responder. Tente de novo",
        true,
      ],
      [
        "Sem conexao: Connection failed: não foi possível conectar a https://erp.x: Could not resolve host: erp.x",
        "Não foi possível encontrar o servidor",
        true,
      ],
      [
        "Request failed: não foi possível conectar a http://127.0.0.1:9: Connection refused",
        "Não foi possível conectar ao servidor. Confira",
        true,
      ],
      ["Request failed: tempo limite esgotado em http://a: Timeout was reached", "demorou demais", true],
      ["Anthropic request failed: tempo limite esgotado", "O provedor Anthropic demorou demais", true],
      ["Request failed: falha na conexão segura (TLS) com https://a: bad cert", "A conexão segura", false],
      ["Falha na conexao: não foi possível conectar a http://localhost:11434", "Não foi possível conectar", true],
      ["Parse failed: unexpected end — body: <", "não pôde ser lida", true],
      ["needs-password", "É preciso digitar a senha de novo.", false],
      // A provider of this computer that does not answer is not the internet.
      ["Ollama nao respondeu em http://localhost:11434", "O Ollama não está rodando em localhost:11434.", true],
      ["Ollama esta instalado, mas nao respondeu em http://127.0.0.1:11434", "O Ollama não está rodando em", true],
      [
        "Ollama request failed: não foi possível conectar a http://localhost:11434: Connection refused",
        "O Ollama não está rodando em localhost:11434. Ele é um programa deste computador",
        true,
      ],
      [
        "LM Studio request failed: Connection refused. Verifique se esta rodando em http://127.0.0.1:1234/v1.",
        "O LM Studio não está rodando em 127.0.0.1:1234.",
        true,
      ],
      ["LM Studio nao respondeu em http://localhost:1234/v1", "O LM Studio não está rodando em localhost:1234", true],
      ["Ollama request failed: tempo limite esgotado", "O provedor Ollama demorou demais", true],
      ["API key nao configurada", "Falta a API key do provedor. Informe-a em Configurações", false],
      ["API key da OpenAI nao configurada", "Falta a API key da OpenAI.", false],
      ["argumento inválido `accountId` no comando `mail_list_folders`", "A operação não foi concluída", true],
    ];
    for (const [raw, part, retry] of table) {
      const e = explainError(raw);
      assert.ok(e.sentence.includes(part), `${raw}\n  gave ${e.sentence}`);
      assert.equal(e.details, raw, raw);
      assert.equal(e.retry, retry, raw);
      assert.ok(!e.sentence.includes("{") && !e.sentence.includes("http"), e.sentence);
    }
  });

  it("shows a text that already is a sentence as it is, without details", () => {
    for (const raw of ["Senha incorreta.", "A pasta não existe mais no servidor.", "Nenhuma agenda escolhida."]) {
      assert.deepEqual(explainError(raw), { sentence: raw, details: "", retry: false });
    }
  });

  it("says what a provider check's kind means, the check's message as details", () => {
    const e = explainCheck("bad_credentials", "API key invalida (401)");
    assert.match(e.sentence, /Confira a API key/);
    assert.equal(e.details, "API key invalida (401)");
    assert.equal(explainCheck("not_running", "x").retry, true);
    assert.equal(explainCheck("novo_tipo", "Falha na conexao: tempo esgotado").sentence.includes("demorou"), true);
  });

  it("draws the sentence, the details fold and the retry button", async () => {
    const root = document.createElement("div");
    let retried = 0;
    await act(async () => {
      render(<ErrorNote text="Request failed: nenhum dado de http://a por 30000 ms" retry={() => retried++} />, root);
    });
    await act(settle);
    assert.match(root.querySelector("[role=alert] p.error")!.textContent!, /demorou demais/);
    assert.equal(root.querySelector("details summary")!.textContent, "Detalhes");
    assert.equal(
      root.querySelector("details pre")!.textContent,
      "Request failed: nenhum dado de http://a por 30000 ms",
    );
    root.querySelector<HTMLButtonElement>("button.retry")!.click();
    assert.equal(retried, 1);
    await act(async () => {
      render(<ErrorNote text="Senha incorreta." retry={() => retried++} />, root);
    });
    assert.equal(root.querySelector("details"), null);
    assert.equal(root.querySelector("button.retry"), null);
    render(null, root);
  });

  it("offers the settings where they hold the remedy", async () => {
    const root = document.createElement("div");
    let opened = 0;
    for (const [text, offered] of [
      ["API key nao configurada", true],
      ["Ollama nao respondeu em http://localhost:11434", true],
      ["Request failed: nenhum dado de http://a por 30000 ms", false],
    ] as const) {
      await act(async () => {
        render(<ErrorNote text={text} openSettings={() => opened++} />, root);
      });
      const button = root.querySelector<HTMLButtonElement>("button.open-settings");
      assert.equal(!!button, offered, text);
      assert.equal(root.querySelector("details pre")!.textContent, text);
      button?.click();
    }
    assert.equal(opened, 2);
    render(null, root);
  });
});
