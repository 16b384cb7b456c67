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
  whoLabel: "Conta em uso",
  who: (user: string, company: string) => `${user} · ${company}`,
  needsCompany: (what: string) => `${what} funciona dentro da sua empresa: entre na sua conta para começar.`,
  goSignin: "Entrar na conta",
  restoring: "Restaurando a sessão…",
} as const;

// The words of the error module (errors.ts): what happened, then what to do.
export const errorTexts = {
  details: "Detalhes",
  retry: "Tentar de novo",
  server: "o servidor",
  provider: (vendor: string) => `o provedor ${vendor}`,
  unknown: "A operação falhou sem dizer o motivo. Tente de novo.",
  failed: "A operação não foi concluída. Veja os detalhes abaixo e tente de novo.",
  unreadable: "A resposta recebida não pôde ser lida. Tente de novo; se continuar, avise o suporte.",
  unexpected: "O servidor deu uma resposta inesperada. Tente de novo.",
  sessionExpired: "O servidor não aceitou a sua sessão. Entre de novo na aba Conta.",
  checkLogin: "Confira os dados e tente de novo.",
  forbidden: "Sua conta não tem permissão para isso; fale com o administrador da empresa.",
  notFound: "O servidor não encontrou o que foi pedido. Confira o endereço do servidor na aba Conta.",
  busy: "O servidor está ocupado; aguarde um pouco e tente de novo.",
  serverTrouble: "O servidor teve um problema ao atender o pedido. Tente de novo em instantes.",
  checkData: "Confira os dados informados.",
  refused: "O servidor recusou o pedido. Confira os dados informados.",
  timeout: (who: string) => `${cap(who)} demorou demais para responder. Tente de novo em instantes.`,
  noHost: (who: string) =>
    `Não foi possível encontrar ${who}. Confira o endereço e a sua conexão com a internet e tente de novo.`,
  noConnection: (who: string) =>
    `Não foi possível conectar ${who.replace(/^o /, "ao ")}. Confira a sua conexão com a internet e tente de novo.`,
  localDown: (vendor: string, address: string) =>
    `O ${vendor} não está rodando ${address ? "em " + address : "no endereço configurado"}. Ele é um programa ` +
    `deste computador: abra-o (ou confira o endereço em Configurações) e tente de novo.`,
  noKey: (vendor: string) =>
    `Falta a API key ${vendor ? "da " + vendor : "do provedor"}. Informe-a em Configurações para usar este provedor.`,
  openSettings: "Abrir Configurações",
  tls: (who: string) =>
    `A conexão segura com ${who} falhou. Confira se o endereço está certo; o certificado do servidor não foi aceito.`,
  vendorOverloaded: (who: string) => `${cap(who)} está sobrecarregado no momento. Tente de novo em alguns instantes.`,
  vendorKey: (who: string) => `${cap(who)} recusou a API key. Confira a chave em Configurações.`,
  vendorDenied: (who: string) => `${cap(who)} não permite este pedido com a sua chave. Confira o seu plano ou a chave.`,
  vendorRate: (who: string) => `${cap(who)} recebeu pedidos demais. Aguarde um pouco e tente de novo.`,
  vendorModel: (who: string) => `${cap(who)} não encontrou o modelo escolhido. Escolha outro modelo em Configurações.`,
  vendorDown: (who: string) => `${cap(who)} está com problemas no momento. Tente de novo em instantes.`,
  vendorRefused: (who: string) => `${cap(who)} recusou o pedido. Veja os detalhes abaixo.`,
  checkKinds: {
    not_installed: "O programa deste provedor não foi encontrado neste computador. Instale-o e teste de novo.",
    not_running: "O servidor local do provedor não está em execução. Abra-o e teste de novo.",
    bad_credentials: "O provedor recusou a chave ou a conta. Confira a API key e teste de novo.",
    misconfigured: "A configuração do provedor está incompleta ou incorreta. Confira os campos acima.",
    exec_failed: "O programa do provedor não pôde ser executado. Teste de novo; veja os detalhes se continuar.",
  } as Record<string, string>,
} as const;

function cap(s: string): string {
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}
