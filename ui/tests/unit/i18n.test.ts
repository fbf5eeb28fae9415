import { expect, test } from "vitest";
import { DICTS, format, translate } from "../../src/i18n";
import { href, parseLocation } from "../../src/router";

test("every English text has a Japanese one with the same placeholders", () => {
  const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(DICTS.en)) {
    const ja = (DICTS.ja as Record<string, string>)[key];
    expect(ja, key).toBeTruthy();
    expect(names(ja), key).toEqual(names(text));
  }
  expect(Object.keys(DICTS.ja).sort()).toEqual(Object.keys(DICTS.en).sort());
});

test("placeholders and fallbacks", () => {
  expect(format("{n} runs, {x}", { n: 3 })).toBe("3 runs, {x}");
  expect(translate("ja", "findings.count", { shown: 2, total: 5 })).toBe("5 件中 2 件");
  expect(translate("en", "category.unknown", {}, "unknown")).toBe("unknown");
});

test("client routes", () => {
  expect(parseLocation("/history", "?run=r1").view).toBe("history");
  expect(parseLocation("/history", "?run=r1").params.get("run")).toBe("r1");
  expect(parseLocation("/", "").view).toBe("check");
  expect(parseLocation("/nope/deeper", "").view).toBe("check");
  expect(href("findings", { run: "run-1", q: "", f: undefined })).toBe("/findings?run=run-1");
});
