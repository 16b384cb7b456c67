// The checks of imports.mjs, for the tests.
export function importFindings(root: string): string[];
