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
// A screen whose parts each show a few fields of one store follows them
// with useStoreFields(), so that a change redraws only the parts it shows.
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

function pickFields<T, K extends keyof T>(value: T, keys: readonly K[]): Pick<T, K> {
  const out = {} as Pick<T, K>;
  for (const k of keys) out[k] = value[k];
  return out;
}

// The fields `keys` of the store's value, and a redraw only when one of
// them changes (compared with Object.is). `keys` must keep its identity
// (a constant of the module).
export function useStoreFields<T, K extends keyof T>(store: Store<T>, keys: readonly K[]): Pick<T, K> {
  const [value, setValue] = useState(() => pickFields(store.get(), keys));
  useEffect(() => {
    const follow = (v: T) =>
      setValue((old) => (keys.every((k) => Object.is(old[k], v[k])) ? old : pickFields(v, keys)));
    follow(store.get());
    return store.subscribe(follow);
  }, [store, keys]);
  return value;
}
