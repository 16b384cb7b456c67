// The chat screen.
export function ChatScreen(_props: { conversationId?: string }) {
  return (
    <section class="screen chat" aria-labelledby="chat-title">
      <h2 id="chat-title" class="visually-hidden">Conversa</h2>
    </section>
  );
}
