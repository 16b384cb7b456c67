// The settings screen's texts (Brazilian Portuguese).
export const settingsTexts = {
  title: "Configurações",
  provider: "Provedor de IA",
  type: "Provedor",
  apiKey: "API key",
  apiKeyHelp:
    "A chave fica guardada no chaveiro do sistema (o cofre de senhas da sua sessão do computador), nunca no arquivo de configurações.",
  ollamaUrl: "Endereço do Ollama",
  lmStudioUrl: "Endereço do LM Studio",
  defaultAddress: "padrão do provedor",
  model: "Modelo",
  modelDefault: "padrão do provedor",
  loadModels: "Carregar modelos",
  loadingModels: "Carregando a lista de modelos…",
  modelsFound: (n: number) =>
    n === 1
      ? "1 modelo encontrado: escolha-o no campo Modelo."
      : `${n} modelos encontrados: escolha um no campo Modelo.`,
  modelHelp: "Escolha da lista carregada ou digite o nome de um modelo que não esteja nela.",
  advanced: "Avançado",
  noModels: "O provedor não oferece uma lista de modelos; digite o nome do modelo.",
  check: "Testar provedor",
  checking: "Testando o provedor…",
  forceRefresh: "Procurar os programas de novo",
  kinds: {
    ok: "Disponível",
    not_installed: "Não instalado",
    not_running: "Não está em execução",
    bad_credentials: "Credenciais inválidas",
    misconfigured: "Configuração incorreta",
    exec_failed: "Falha na execução",
  } as Record<string, string>,
  runIn: (shell: string) => `Execute no ${shell}:`,
  agents: "Agentes de linha de comando",
  agentsHelp: "Caminho do programa de cada agente; em branco, o aplicativo procura sozinho.",
  agentPath: (name: string) => `Caminho do ${name}`,
  updates: "Atualizações",
  checkUpdate: "Procurar atualização",
  checkingUpdate: "Procurando atualização…",
  updateUnreachable:
    "Não foi possível falar com o servidor de atualizações. Confira a sua conexão com a internet e tente de novo.",
  updateRefused: "O servidor de atualizações não atendeu a consulta agora. Tente de novo mais tarde.",
  updateUnreadable: "O servidor de atualizações respondeu algo que não pôde ser lido. Tente de novo mais tarde.",
  updateNotConfigured: "Esta instalação não tem um endereço de atualização válido configurado.",
  updateCheckFailed: "A busca por atualizações não foi concluída. Tente de novo mais tarde.",
  updateBusy: "Já há uma atualização sendo instalada. Aguarde ela terminar.",
  updateDownloadFailed: "O download da atualização falhou. Confira a sua conexão com a internet e tente de novo.",
  updateBadSignature: "A atualização foi recusada porque a assinatura do pacote não confere.",
  updateInstallFailed: "A atualização não foi instalada. Tente de novo mais tarde.",
  upToDate: "Você já está na versão mais recente.",
  available: (v: string, cur: string) => `Versão ${v} disponível (instalada: ${cur}).`,
  install: "Baixar e instalar",
  installing: "Baixando e instalando a atualização…",
  installed: "Atualização instalada. Reinicie para usar a nova versão.",
  restart: "Reiniciar agora",
  working: "Aguarde…",
} as const;

// The hint keys the provider check answers with.
export const hintTexts: Record<string, string> = {
  "settings.provider.open_console": "Abrir o console da API",
  "settings.provider.open_download": "Abrir a página de download",
  "settings.provider.open_docs": "Abrir a documentação",
  "settings.provider.note_paste_key": "Crie uma API key no console e cole-a no campo API key acima.",
  "settings.provider.note_keep_running": "Deixe o Ollama aberto enquanto usa o Kelo.",
  "settings.provider.note_lmstudio_server": "No LM Studio, ligue o servidor local da API antes de testar de novo.",
  "settings.provider.note_after_install":
    "Depois de instalar, abra um novo terminal e entre na sua conta do agente uma vez.",
  "settings.provider.note_needs_node": "Requer o Node.js instalado.",
  "settings.provider.note_copilot":
    "Requer uma assinatura do GitHub Copilot; entre com sua conta do GitHub na primeira execução.",
  "settings.provider.note_antigravity": "Depois de instalar, entre com sua conta Google na primeira execução.",
};
