// The one shape of shared state in the page: a value that is replaced
// whole, and the listeners told of each new value. Screens follow a store
// with useStore(); other code reads get() and calls set() or update().
//
//   createStore(initial)  a store holding `initial`.
//   set(next)             replaces the value and tells every listener, in
//                         the order they subscribed; a listener added or
//                         removed meanwhile takes effect from the next set.
//   update(change)        set() with the value merged with `change`.
//   subscribe(listener)   calls listener with each later value; returns the
//                         function that stops it.
import { useEffect, useState } from "preact/hooks";

export interface Store<T> {
  get(): T;
  set(next: T): void;
  update(change: Partial<T>): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  const set = (next: T) => {
    value = next;
    for (const l of [...listeners]) l(value);
  };
  return {
    get: () => value,
    set,
    update: (change) => set({ ...value, ...change }),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// The store's value, and a redraw whenever it changes.
export function useStore<T>(store: Store<T>): T {
  const [value, setValue] = useState(() => store.get());
  useEffect(() => {
    setValue(() => store.get());
    return store.subscribe((v) => setValue(() => v));
  }, [store]);
  return value;
}
