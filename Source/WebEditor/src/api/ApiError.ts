/** An error answer of the API: its HTTP status and every member of its JSON body ("message"
    and, where the server sends them, the values in force). */
export class ApiError extends Error {
  readonly status: number;
  readonly body: Readonly<Record<string, unknown>>;

  constructor(status: number, body: Record<string, unknown>) {
    super(typeof body.message === "string" ? body.message : `HTTP ${status}`);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
  }

  /** A member of the body when it is a number. */
  numberMember(key: string): number | undefined {
    const value = this.body[key];
    return typeof value === "number" ? value : undefined;
  }

  /** A member of the body when it is a boolean. */
  booleanMember(key: string): boolean | undefined {
    const value = this.body[key];
    return typeof value === "boolean" ? value : undefined;
  }
}

/** No answer came: the plug-in's server does not listen any more (the plug-in was closed, or
    its host reloaded it) or the network between is down. Says which address it tried. */
export class UnreachableError extends Error {
  readonly address: string;

  constructor(address: string) {
    super(`Cannot reach the plug-in at ${address}: it may have been closed, or reloaded by its host.`);
    this.name = "UnreachableError";
    this.address = address;
  }
}

/** The text to show for any failure: the server's message, or what the browser reported. */
export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The text to show beside a control whose request failed: the plug-in's refusal, or null when
    the plug-in did not answer at all, which the page says once, above everything. */
export function refusalMessage(error: unknown): string | null {
  return error instanceof UnreachableError ? null : messageOf(error);
}
