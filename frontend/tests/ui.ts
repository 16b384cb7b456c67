// A user's steps on a mounted component, for the screens' tests: mount it,
// type into a field, press a button (each step lets the page settle).
import "./dom";
import assert from "node:assert/strict";
import { render } from "preact";
import { act } from "preact/test-utils";
import { settle } from "./dom";

export async function mount(node: preact.ComponentChild) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(async () => {
    render(node, root);
  });
  await act(settle);
  return root;
}

export async function type(root: Element, selector: string, value: string) {
  const el = root.querySelector<HTMLInputElement>(selector);
  assert.ok(el, selector);
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new window.Event("input", { bubbles: true }));
  });
}

export async function click(root: Element, selector: string) {
  const el = root.querySelector<HTMLElement>(selector);
  assert.ok(el, selector);
  await act(async () => {
    el.click();
  });
  await act(settle);
  await act(settle);
}
