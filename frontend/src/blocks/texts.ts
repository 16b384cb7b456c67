// The blocks' user texts (Brazilian Portuguese).
export const blockTexts = {
  chartLoading: "Carregando gráfico…",
  chartFailed: "Não foi possível desenhar o gráfico: ",
  pending: "Gerando bloco…",
  incomplete: "Bloco incompleto: a resposta terminou antes do fim dele.",
  rowsShown: (shown: string, total: string) => `mostrando ${shown} de ${total} linhas`,
  showMoreRows: (n: string) => `Mostrar mais ${n}`,
  trend: { up: "em alta", down: "em queda", neutral: "estável" },
  level: { ok: "ok", warn: "atenção", critical: "crítico" },
  severity: { info: "informação", warn: "atenção", critical: "crítico" },
} as const;
