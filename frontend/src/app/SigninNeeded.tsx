// What a screen that works inside a company shows before anyone signed in:
// one sentence saying so and the button that opens the sign-in.
import { navigate } from "./router";
import { shellTexts as T } from "./texts";

export function SigninNeeded(props: { what: string; id?: string }) {
  return (
    <div class="signin-needed" id={props.id ?? "signin-needed"} role="status">
      <p>{T.needsCompany(props.what)}</p>
      <button type="button" class="primary" onClick={() => navigate("signin")}>
        {T.goSignin}
      </button>
    </div>
  );
}
