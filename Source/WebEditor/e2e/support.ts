// What the browser tests share: the browser, the plug-in's REST API read from outside the page,
// filter files made in code, screenshots, and a watch on the page's writes.
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page, type Request } from "playwright-core";

export const baseUrl = process.env.ZAVO_BASE_URL ?? "http://127.0.0.1:8080";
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

/** A new page at the plug-in's address, its console errors collected. The tests share one
    browser context: making a context costs a second. */
export async function openPage(context: BrowserContext, viewport = phone) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const consoleErrors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  await page.goto(baseUrl + "/");
  await page.getByText("Filterbank 6").waitFor();
  // Every card has read its slot: what the tests do next starts from the plug-in's values.
  await page.waitForLoadState("networkidle");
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

export interface AudioParameters {
  isBypassed: boolean;
  isBypassChangeEnabled: boolean;
  masterTrim: number;
  selectedFilterbank: { selectedFilterbankIndex: number };
}

/** Counts the page's writes to the API (every method but GET) and waits for them to end. */
export class WriteWatch {
  readonly sent: Request[] = [];
  private inFlight = 0;
  private lastChange = Date.now();

  constructor(page: Page) {
    const isWrite = (request: Request) => request.method() !== "GET" && request.url().includes("/api/v1/");
    page.on("request", (request) => {
      if (!isWrite(request)) return;
      this.sent.push(request);
      this.inFlight += 1;
      this.lastChange = Date.now();
    });
    const done = (request: Request) => {
      if (!isWrite(request)) return;
      this.inFlight -= 1;
      this.lastChange = Date.now();
    };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
  }

  /** Resolves once no write has been in flight for half a second (the page's queue sends the
      next write as soon as the previous one is answered, so a pause means it is empty). */
  async settled(timeoutMs = 30_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.inFlight > 0 || Date.now() - this.lastChange < 500) {
      if (Date.now() > deadline) throw new Error(`${this.inFlight} writes still in flight`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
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

export const wavFile = (name: string, channelCount = 2, seed = 1): UploadFile => ({
  name,
  mimeType: "audio/wav",
  buffer: makeWav(Array.from({ length: channelCount }, (_, channel) => makeImpulse(seed + channel))),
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
