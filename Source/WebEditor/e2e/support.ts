// What the browser tests share: the browser, the plug-in's REST API read from outside the page,
// the host's own hand on the plug-in's parameters, filter files made in code, screenshots, and a
// watch on the page's writes.
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page, type Request } from "playwright-core";

export const baseUrl = process.env.ZAVO_BASE_URL ?? "http://127.0.0.1:8080";
const hostControl = process.env.ZAVO_HOST_CONTROL ?? "";
const screenshotFolder = process.env.ZAVO_SCREENSHOTS ?? "screenshots";

export const phone = { width: 390, height: 844 };
export const desktop = { width: 1280, height: 900 };

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.ZAVO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

/** Keeps the script, style sheet and fonts once fetched from the plug-in, as a browser's cache
    would if the server allowed it: every page of the tests loads them, and the server compresses
    each anew (the script takes it most of a second). */
export async function keepStaticFiles(context: BrowserContext): Promise<void> {
  const kept = new Map<string, { status: number; headers: Record<string, string>; body: Buffer }>();
  await context.route(/\/(assets|fonts)\//, async (route) => {
    const url = route.request().url();
    let file = kept.get(url);
    if (file === undefined) {
      const response = await route.fetch();
      // The body comes decoded: its encoding and length no longer apply.
      const { "content-encoding": _encoding, "content-length": _length, ...headers } = response.headers();
      file = { status: response.status(), headers, body: await response.body() };
      if (response.ok()) kept.set(url, file);
    }
    await route.fulfill(file);
  });
}

/** A new page at the plug-in's address, its console errors collected. The tests share one
    browser context: making a context costs a second. */
export async function openPage(context: BrowserContext, viewport = phone) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const consoleErrors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  const reads = new ApiWatch(page, (request) => request.method() === "GET");
  await page.goto(baseUrl + "/");
  await page.getByText("Filterbank 6").waitFor();
  // Every card has read its slot, twice when the audio parameters it read first changed what
  // the page shows: what the tests do next starts from the plug-in's values, and no late read
  // takes back what they set. A second of quiet, for a loaded machine.
  await reads.settled(1000);
  return { page, consoleErrors };
}

/** A picture of the whole page (or of the visible part only), for a person to look at. */
export async function screenshot(page: Page, name: string, { fullPage = true } = {}): Promise<void> {
  await page.screenshot({ path: join(screenshotFolder, `${name}.png`), fullPage });
}

/** A GET of the plug-in's API, as a script would make it. */
export async function apiGet<T>(path: string): Promise<T> {
  const answer = await fetch(`${baseUrl}/api/v1/${path}`);
  if (!answer.ok) throw new Error(`GET ${path}: ${answer.status}`);
  return (await answer.json()) as T;
}

/** Sets a parameter of the plug-in as the host's automation does, by its identifier, to a
    normalised value (0 to 1). */
export async function setFromHost(identifier: string, normalised: number): Promise<void> {
  const answer = await fetch(`${hostControl}/parameters/${identifier}`, { method: "PUT", body: String(normalised) });
  if (!answer.ok) throw new Error(`host: ${identifier}: ${answer.status} ${await answer.text()}`);
}

/** From now on the host records every value the parameter takes; any recording before ends. */
export async function recordFromHost(identifier: string): Promise<void> {
  const answer = await fetch(`${hostControl}/recording/${identifier}`, { method: "PUT" });
  if (!answer.ok) throw new Error(`host: ${identifier}: ${answer.status}`);
}

/** The normalised values the recorded parameter took, in order. */
export async function recorded(): Promise<number[]> {
  return (await (await fetch(`${hostControl}/recording`)).json()) as number[];
}

/** The host closes the plug-in (as it does to reload it), keeping its state: the plug-in's server
    stops, and nothing answers at its address. */
export async function closeFromHost(): Promise<void> {
  const answer = await fetch(`${hostControl}/instance/close`, { method: "POST" });
  if (!answer.ok) throw new Error(`host: close: ${answer.status}`);
}

/** The host opens the plug-in again with the state kept at its close; resolves once its server
    answers (its files load meanwhile). */
export async function openFromHost(): Promise<void> {
  const answer = await fetch(`${hostControl}/instance/open`, { method: "POST" });
  if (!answer.ok) throw new Error(`host: open: ${answer.status} ${await answer.text()}`);
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      if ((await fetch(`${baseUrl}/api/v1/is-standalone-app`)).ok) return;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > deadline) throw new Error(`nothing answers at ${baseUrl} after the host opened the plug-in`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Normalised values of the plug-in's parameters: gains and the master trim span -12 to 12 dB,
    the selection slots 0 to 5. */
export const normalised = {
  decibels: (value: number) => (value + 12) / 24,
  slot: (slot: number) => slot / 5,
  bypass: (bypassed: boolean) => (bypassed ? 1 : 0),
};

/** Adds a delay to every request of the page, as a slow wireless link does. */
export async function addLatency(page: Page, milliseconds: number): Promise<void> {
  const session = await page.context().newCDPSession(page);
  await session.send("Network.enable");
  await session.send("Network.emulateNetworkConditions", {
    offline: false,
    latency: milliseconds,
    downloadThroughput: -1,
    uploadThroughput: -1,
  });
}

export interface AudioParameters {
  isBypassed: boolean;
  isBypassChangeEnabled: boolean;
  masterTrim: number;
  selectedFilterbank: { selectedFilterbankIndex: number };
}

/** Follows the page's requests to the API of one kind and waits for them to end. */
class ApiWatch {
  readonly sent: Request[] = [];
  /** When each was sent (Date.now()), in the order sent. */
  readonly sentAt: number[] = [];
  /** The most requests of the kind that were in flight at once. */
  mostInFlight = 0;
  private inFlight = 0;
  private lastChange = Date.now();

  constructor(page: Page, watched: (request: Request) => boolean) {
    const isWatched = (request: Request) => request.url().includes("/api/v1/") && watched(request);
    page.on("request", (request) => {
      if (!isWatched(request)) return;
      this.sent.push(request);
      this.sentAt.push(Date.now());
      this.inFlight += 1;
      this.mostInFlight = Math.max(this.mostInFlight, this.inFlight);
      this.lastChange = Date.now();
    });
    const done = (request: Request) => {
      if (!isWatched(request)) return;
      this.inFlight -= 1;
      this.lastChange = Date.now();
    };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
  }

  /** Resolves once none has been in flight for quietMs (the page sends the next one as soon as
      it has handled the answer to the last, so a pause means there are no more). */
  async settled(quietMs = 500, timeoutMs = 30_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.inFlight > 0 || Date.now() - this.lastChange < quietMs) {
      if (Date.now() > deadline) throw new Error(`${this.inFlight} requests still in flight`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

/** The page's writes to the API: every method but GET. */
export class WriteWatch extends ApiWatch {
  constructor(page: Page) {
    super(page, (request) => request.method() !== "GET");
  }

  bodies(pathEnd: string): Array<Record<string, unknown>> {
    return this.sent
      .filter((request) => new URL(request.url()).pathname.endsWith(pathEnd))
      .map((request) => JSON.parse(request.postData() ?? "null") as Record<string, unknown>);
  }
}

//==============================================================================
// Filter files

/** A WAV file of 32-bit float samples, one array per channel. */
export function makeWav(channels: number[][], sampleRate = 48000): Buffer {
  const frames = channels[0].length;
  const dataBytes = frames * channels.length * 4;
  const wav = Buffer.alloc(44 + dataBytes);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + dataBytes, 4);
  wav.write("WAVE", 8, "ascii");
  wav.write("fmt ", 12, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(3, 20); // IEEE float
  wav.writeUInt16LE(channels.length, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * channels.length * 4, 28);
  wav.writeUInt16LE(channels.length * 4, 32);
  wav.writeUInt16LE(32, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(dataBytes, 40);
  for (let frame = 0; frame < frames; ++frame)
    for (let channel = 0; channel < channels.length; ++channel)
      wav.writeFloatLE(channels[channel][frame], 44 + 4 * (frame * channels.length + channel));
  return wav;
}

/** A short decaying impulse, different for each seed. */
export function makeImpulse(seed: number, length = 128): number[] {
  return Array.from({ length }, (_, i) => (i === 0 ? 0.9 : 0.3 * Math.exp(-i / 12) * Math.sin(0.3 * seed * i)));
}

export interface UploadFile {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

/** Uploads files into a slot from outside the page, as another browser or a script does. */
export async function uploadFromElsewhere(slot: number, files: UploadFile[]): Promise<void> {
  const form = new FormData();
  for (const file of files) form.append("files[]", new Blob([new Uint8Array(file.buffer)], { type: file.mimeType }), file.name);
  const answer = await fetch(`${baseUrl}/api/v1/filter/${slot}/files`, { method: "POST", body: form });
  if (answer.status !== 201) throw new Error(`upload into slot ${slot}: ${answer.status} ${await answer.text()}`);
}

export const wavFile = (name: string, channelCount = 2, seed = 1): UploadFile => ({
  name,
  mimeType: "audio/wav",
  buffer: makeWav(Array.from({ length: channelCount }, (_, channel) => makeImpulse(seed + channel))),
});

/** A ".cfg" of three paths over left.wav and right.wav: more than two paths lock the bypass. */
export const threePathCfg = (name: string): UploadFile => ({
  name,
  mimeType: "text/plain",
  buffer: Buffer.from(
    ["48000 2 2", "0 0 0", "0 0 0", "left.wav", "0", "0", "0", "right.wav", "0", "1", "1", "left.wav", "0", "1", "0.5", ""].join(
      "\n",
    ),
  ),
});

/** A ".cfg" of two paths, left.wav for the left channel and right.wav for the right, written
    with CR-LF line ends and folder names the plug-in ignores. */
export const stereoCfg = (name: string): UploadFile => ({
  name,
  mimeType: "text/plain",
  buffer: Buffer.from(
    ["48000 2 2", "0 0", "0 0", "C:\\Filters\\left.wav", "0", "0", "0", "", "filters/right.wav", "0", "1", "1", ""].join(
      "\r\n",
    ),
  ),
});
