/** Tells which of the values an answer carries may be shown, so that the page never shows a
    value older than one it has written.

    Reads and writes travel on parallel connections, and the plug-in answers a read with what
    it holds when the read arrives: a read sent while a write of the same value is waiting or in
    flight may carry the value from before that write, and so may an answer that lands after a
    newer write was queued. Each value the page writes (bypass, master trim, a slot's gain, the
    selected slot, a slot's file) is a field named by a string; every write of a field counts
    from when it is queued until it has been answered or has failed. */
export class Freshness {
  private readonly versions = new Map<string, number>();
  private readonly writing = new Map<string, number>();

  /** The state of every field now: taken when a read is sent. */
  mark(): Mark {
    return { versions: new Map(this.versions), writing: new Map(this.writing) };
  }

  /** A write of each field is queued; the mark to judge its answer by. Call endWrite for each
      once the write has been answered or has failed. */
  beginWrite(...fields: string[]): Mark {
    for (const field of fields) {
      this.versions.set(field, (this.versions.get(field) ?? 0) + 1);
      this.writing.set(field, (this.writing.get(field) ?? 0) + 1);
    }
    return this.mark();
  }

  endWrite(...fields: string[]): void {
    for (const field of fields) this.writing.set(field, (this.writing.get(field) ?? 0) - 1);
  }

  /** True when the field's value in an answer to a request sent at mark is still the newest:
      no write of it was waiting or in flight then, none is now, and none was queued since. */
  isCurrent(field: string, mark: Mark): boolean {
    return (mark.writing.get(field) ?? 0) === 0 && this.isNewestWrite(field, mark);
  }

  /** True when the write begun with mark is the newest of its field and has ended: its answer
      tells what the plug-in holds for that field now. */
  isNewestWrite(field: string, mark: Mark): boolean {
    return (this.writing.get(field) ?? 0) === 0 && (this.versions.get(field) ?? 0) === (mark.versions.get(field) ?? 0);
  }
}

export interface Mark {
  readonly versions: ReadonlyMap<string, number>;
  readonly writing: ReadonlyMap<string, number>;
}

/** The names of the fields the page writes. */
export const fields = {
  isBypassed: "isBypassed",
  isBypassChangeEnabled: "isBypassChangeEnabled",
  masterTrim: "masterTrim",
  selectedFilterbank: "selectedFilterbank",
  gain: (filterId: number) => `filter/${filterId}/gain`,
  loadedFilter: (filterId: number) => `filter/${filterId}/files`,
} as const;
