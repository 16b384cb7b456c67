import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { createStore, type Store, useStore } from "../src/app/store";

describe("store", () => {
  it("tells each listener of each new value, in order, and stops on unsubscribe", () => {
    const s = createStore({ a: 1, b: "x" });
    const heard: string[] = [];
    const stopFirst = s.subscribe((v) => heard.push(`1:${v.a}${v.b}`));
    s.subscribe((v) => heard.push(`2:${v.a}${v.b}`));
    s.update({ a: 2 });
    stopFirst();
    s.set({ a: 3, b: "y" });
    assert.deepEqual(heard, ["1:2x", "2:2x", "2:3y"]);
    assert.deepEqual(s.get(), { a: 3, b: "y" });
  });

  it("lets a listener unsubscribe another during a change, from the next change on", () => {
    const s = createStore(0);
    const heard: string[] = [];
    let stopSecond = () => {};
    s.subscribe((v) => {
      heard.push(`1:${v}`);
      stopSecond();
    });
    stopSecond = s.subscribe((v) => heard.push(`2:${v}`));
    s.set(1);
    s.set(2);
    assert.deepEqual(heard, ["1:1", "2:1", "1:2"]);
  });

  it("redraws a component that follows it", async () => {
    const s: Store<{ n: number }> = createStore({ n: 1 });
    const root = document.createElement("div");
    const Show = () => <p>{useStore(s).n}</p>;
    await act(async () => render(<Show />, root));
    await act(async () => s.update({ n: 2 }));
    assert.equal(root.textContent, "2");
  });
});
