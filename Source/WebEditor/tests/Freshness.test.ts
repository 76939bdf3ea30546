import { describe, expect, it } from "vitest";
import { Freshness } from "@/api/Freshness";

describe("Freshness", () => {
  it("takes a read's value only when no write of it was waiting, in flight or queued meanwhile", () => {
    const freshness = new Freshness();

    const quiet = freshness.mark();
    expect(freshness.isCurrent("gain", quiet)).toBe(true);

    // Sent while a write was in flight: it may have been answered before the write applied.
    const write = freshness.beginWrite("gain");
    const duringWrite = freshness.mark();
    freshness.endWrite("gain");
    expect(freshness.isCurrent("gain", duringWrite)).toBe(false);
    expect(freshness.isNewestWrite("gain", write)).toBe(true);

    // Sent before a write that was queued while it travelled.
    const beforeWrite = freshness.mark();
    freshness.beginWrite("gain");
    expect(freshness.isCurrent("gain", beforeWrite)).toBe(false);
    freshness.endWrite("gain");
    expect(freshness.isCurrent("gain", beforeWrite)).toBe(false);

    // Other fields are not touched by it.
    expect(freshness.isCurrent("trim", beforeWrite)).toBe(true);
    expect(freshness.isCurrent("gain", freshness.mark())).toBe(true);
  });

  it("takes a write's own answer only from the newest write of its field", () => {
    const freshness = new Freshness();
    const first = freshness.beginWrite("trim");
    const second = freshness.beginWrite("trim");
    const bypass = freshness.beginWrite("bypass");

    // The first is answered while the second still waits.
    freshness.endWrite("trim");
    expect(freshness.isNewestWrite("trim", first)).toBe(false);
    freshness.endWrite("trim");
    expect(freshness.isNewestWrite("trim", first)).toBe(false);
    expect(freshness.isNewestWrite("trim", second)).toBe(true);

    // The bypass write's answer also carries the trim: queued while trim writes were under
    // way, it may not show it.
    freshness.endWrite("bypass");
    expect(freshness.isNewestWrite("bypass", bypass)).toBe(true);
    expect(freshness.isCurrent("trim", bypass)).toBe(false);
  });

  it("judges an upload's answer for each field it writes", () => {
    const freshness = new Freshness();
    const upload = freshness.beginWrite("file", "lock");
    expect(freshness.isCurrent("lock", freshness.mark())).toBe(false);
    freshness.endWrite("file", "lock");
    expect(freshness.isNewestWrite("file", upload)).toBe(true);
    expect(freshness.isNewestWrite("lock", upload)).toBe(true);
    expect(freshness.isCurrent("bypass", upload)).toBe(true);
  });
});
