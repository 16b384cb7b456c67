// The page's entry: mounts the shell and keeps links inside the window.
import { render } from "preact";
import { App } from "./App";
import { interceptLinks } from "./opener";
import "./base.css";
import "../screens/chat/chat.css";

interceptLinks(document);
const root = document.getElementById("app");
if (root) render(<App />, root);
