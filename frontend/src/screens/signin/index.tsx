// The connection and sign-in screen.
export function SigninScreen() {
  return (
    <section class="screen" aria-labelledby="signin-title">
      <h2 id="signin-title">Entrar</h2>
    </section>
  );
}
