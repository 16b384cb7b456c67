// The shell's user texts (Brazilian Portuguese).
export const shellTexts = {
  product: "Kelo Client",
  tagline: "Complemento AI para ERP",
  navLabel: "Navegação principal",
  nav: {
    chat: "Conversa",
    conversations: "Conversas",
    mail: "E-mail",
    calendar: "Agenda",
    settings: "Configurações",
    signin: "Conta",
  },
  pingWaiting: "Verificando a ligação com o processo nativo…",
  pingFailed: "Sem resposta do processo nativo: ",
  noChannel: "Canal de comandos indisponível.",
  version: "Versão ",
} as const;
