// The list of saved conversations.
export function ConversationsScreen() {
  return (
    <section class="screen" aria-labelledby="conversations-title">
      <h2 id="conversations-title">Conversas</h2>
    </section>
  );
}
