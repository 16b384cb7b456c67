// The settings: AI provider, command-line agents, updates.
export function SettingsScreen() {
  return (
    <section class="screen" aria-labelledby="settings-title">
      <h2 id="settings-title">Configurações</h2>
    </section>
  );
}
