// Loads the chart drawing code on first use (a separate chunk of the
// bundle). Tests replace the drawer with setChartDrawer().
export type Drawer = (el: HTMLElement, option: Record<string, unknown>) => () => void;

let loading: Promise<Drawer> | null = null;
let replaced: Drawer | null = null;

export function setChartDrawer(d: Drawer | null): void {
  replaced = d;
}

export function loadChartDrawer(): Promise<Drawer> {
  if (replaced) return Promise.resolve(replaced);
  if (!loading) {
    loading = import("./echarts").then(
      (m) => m.draw,
      (e) => {
        loading = null;
        throw e;
      },
    );
  }
  return loading;
}
