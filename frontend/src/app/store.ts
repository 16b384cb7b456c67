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
// A part that shows a piece of a store follows it with useStore(store,
// select, same), and a screen whose parts each show a few fields of one
// store with useStoreFields(), so that a change redraws only the parts
// whose piece changed.
import { useEffect, useRef, useState } from "preact/hooks";

export interface Store<T> {
  get(): T;
  set(next: T): void;
  update(change: Partial<T>): void;
  subscribe(listener: (value: T) => void): () => void;
}

// What a reader needs of a store; anything that has a value and tells of
// its changes can be followed like one.
export type Readable<T> = Pick<Store<T>, "get" | "subscribe">;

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

// The store's value, and a redraw whenever it changes. With `select`: the
// piece of the value it picks, and a redraw only when `same` (Object.is
// unless given) tells the piece picked from each new value from the one
// shown. `select` and `same` are those of the latest render.
export function useStore<T>(store: Readable<T>): T;
export function useStore<T, S>(store: Readable<T>, select: (value: T) => S, same?: (a: S, b: S) => boolean): S;
export function useStore<T, S>(
  store: Readable<T>,
  select: (value: T) => S = (v) => v as unknown as S,
  same: (a: S, b: S) => boolean = Object.is,
): S {
  const latest = useRef({ select, same });
  latest.current = { select, same };
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    const follow = (v: T) => {
      const next = latest.current.select(v);
      setValue((old) => (latest.current.same(old, next) ? old : next));
    };
    follow(store.get());
    return store.subscribe(follow);
  }, [store]);
  return value;
}

// Whether two records hold the same values (Object.is) under the same keys.
export function sameFields<R extends object>(a: R, b: R): boolean {
  const keys = Object.keys(a) as (keyof R)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

function pickFields<T, K extends keyof T>(value: T, keys: readonly K[]): Pick<T, K> {
  const out = {} as Pick<T, K>;
  for (const k of keys) out[k] = value[k];
  return out;
}

// The fields `keys` of the store's value, and a redraw only when one of
// them changes (compared with Object.is).
export function useStoreFields<T, K extends keyof T>(store: Store<T>, keys: readonly K[]): Pick<T, K> {
  return useStore(store, (v) => pickFields(v, keys), sameFields);
}
