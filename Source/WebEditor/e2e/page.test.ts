// The browser page in headless Chromium against a real plug-in instance (hosted by
// PageTestHost): what a user sees and does, checked through the page and through the REST API.
// The tests run in order on one instance: the uploads of the early tests are the loaded slots
// of the later ones.
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  apiGet,
  baseUrl,
  desktop,
  keepStaticFiles,
  launchBrowser,
  openPage,
  phone,
  screenshot,
  stereoCfg,
  threePathCfg,
  wavFile,
  WriteWatch,
  type AudioParameters,
} from "./support";

const missingImpulsesToast =
  "Detected one or more .wav files referenced in the .cfg file(s) that haven't been selected. " +
  "Please, select all .wav files referenced in the .cfg file(s).";
const onlyOneFileToast =
  "You can submit only one .zip or .wav file if you don't submit a .cfg file. Selecting the first one to send.";

/** How long a poll of the plug-in waits for a change to show, generous for a loaded machine. */
const polled = { timeout: 10_000 };

let browser: Browser;
let browserContext: BrowserContext;

beforeAll(async () => {
  browser = await launchBrowser();
  browserContext = await browser.newContext();
  await keepStaticFiles(browserContext);
});

afterAll(async () => {
  await browser?.close();
});

const card = (page: Page, slot: number) => page.getByTestId(`filterbank-${slot}`);
const masterTrim = (page: Page) => page.getByRole("slider", { name: "Master Trim" });
const bypass = (page: Page) => page.getByRole("button", { name: "Bypass" });
const loadedFile = (slot: number) => apiGet<{ loadedFilterFile: string | null }>(`filter/${slot}/files`);
const audioParameters = () => apiGet<AudioParameters>("audio-parameters");

/** The toast over the card it speaks of, as the user sees them together: the visible part of
    the page, once the toast has slid in. */
async function screenshotToast(page: Page, slot: Locator, name: string) {
  await slot.scrollIntoViewIfNeeded();
  await page.locator("[data-sonner-toast][data-mounted=true]").first().waitFor();
  await page.waitForTimeout(500);
  await screenshot(page, name, { fullPage: false });
}

async function shownMasterTrim(page: Page): Promise<number> {
  const text = await page.getByText(/^Master Trim: /).textContent();
  return Number(text!.replace("Master Trim: ", ""));
}

describe("the page in the plug-in", () => {
  it("shows its title, headings, six empty slots, bypass and master trim, and nothing of the stand-alone app", async () => {
    for (const [name, viewport] of [
      ["phone", phone],
      ["desktop", desktop],
    ] as const) {
      const { page, consoleErrors } = await openPage(browserContext, viewport);
      await expect(page.title()).resolves.toBe("Zavolane Convolver");
      await expect(page.getByRole("heading", { name: "BRENMOOR", exact: true }).isVisible()).resolves.toBe(true);
      await expect(page.getByRole("heading", { name: "ZAVOLANE CONVOLVER" }).isVisible()).resolves.toBe(true);
      // The header image shows from 640 pixels on.
      await expect(page.locator("header img").isVisible()).resolves.toBe(viewport.width >= 640);

      for (let slot = 0; slot < 6; ++slot) {
        const slotCard = card(page, slot);
        await expect(slotCard.getByText(`Filterbank ${slot + 1}`, { exact: true }).isVisible()).resolves.toBe(true);
        await expect(slotCard.getByText("No file loaded").isVisible()).resolves.toBe(true);
        await expect(slotCard.getByText("--dB: 0.00").isVisible()).resolves.toBe(true);
        await expect(page.locator(`#filterId${slot}`).isDisabled()).resolves.toBe(true);
        await expect(slotCard.getByRole("slider").getAttribute("data-disabled")).resolves.not.toBeNull();
        await expect(slotCard.getByRole("button", { name: "Upload" }).isDisabled()).resolves.toBe(true);
      }
      await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe("false");
      await expect(page.getByText("Master Trim: 0.00").isVisible()).resolves.toBe(true);
      await expect(page.getByText("Audio Settings").count()).resolves.toBe(0);
      await expect(page.getByText("Close Zavolane Convolver").count()).resolves.toBe(0);

      // The page's font is the one it ships, not a fallback.
      await page.evaluate(() => document.fonts.ready);
      await expect(page.evaluate(() => document.fonts.check("600 16px Manrope"))).resolves.toBe(true);
      await expect(page.evaluate(() => getComputedStyle(document.body).fontFamily)).resolves.toContain("Manrope");

      expect(consoleErrors).toEqual([]);
      await screenshot(page, `${name}-empty`);
      await page.close();
    }
  });

  it("links its icons and manifest, each delivered with its type", async () => {
    const { page } = await openPage(browserContext);
    const links = await page.evaluate(() =>
      Array.from(document.querySelectorAll("link[rel]"), (link) => [link.getAttribute("rel"), link.getAttribute("href")]),
    );
    expect(links).toEqual(
      expect.arrayContaining([
        ["apple-touch-icon", "/apple-touch-icon.png"],
        ["icon", "/favicon-32x32.png"],
        ["icon", "/favicon-16x16.png"],
        ["manifest", "/site.webmanifest"],
      ]),
    );
    await page.close();

    for (const [path, type] of [
      ["/favicon.ico", "image/vnd.microsoft.icon"],
      ["/apple-touch-icon.png", "image/png"],
      ["/android-chrome-192x192.png", "image/png"],
      ["/android-chrome-512x512.png", "image/png"],
      ["/assets/img/Zavoc_512px.png", "image/png"],
      ["/fonts/Manrope-Regular.ttf", "font/ttf"],
      ["/fonts/Manrope-SemiBold.ttf", "font/ttf"],
      ["/fonts/Manrope-OFL.txt", "text/plain"],
      ["/site.webmanifest", "application/json"],
    ]) {
      const answer = await fetch(baseUrl + path);
      expect(answer.status, path).toBe(200);
      expect(answer.headers.get("Content-Type"), path).toBe(type);
    }
    const manifest = await (await fetch(baseUrl + "/site.webmanifest")).json();
    expect(manifest).toMatchObject({ theme_color: "#ffffff", background_color: "#ffffff", display: "standalone" });
  });
});

describe("uploads", () => {
  it("loads a .wav into a slot, which enables its radio button and gain", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 0);
    await slot.locator("input[type=file]").setInputFiles([wavFile("impulse.wav")]);
    await slot.getByText("Selected: impulse.wav").waitFor();
    await slot.getByRole("button", { name: "Upload" }).click();

    await slot.getByText("Loaded file: impulse.wav").waitFor();
    await expect(slot.getByText(/^Selected: /).count()).resolves.toBe(0);
    await expect(slot.getByRole("button", { name: "Upload" }).isDisabled()).resolves.toBe(true);
    await expect(page.locator("#filterId0").isEnabled()).resolves.toBe(true);
    await expect(slot.getByRole("slider").getAttribute("data-disabled")).resolves.toBeNull();
    await expect(loadedFile(0)).resolves.toEqual({ loadedFilterFile: "impulse.wav" });
    await page.close();
  });

  it("takes the first of two .wav files and says so", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 1);
    await slot.locator("input[type=file]").setInputFiles([wavFile("first.wav", 2, 3), wavFile("second.wav", 2, 5)]);
    await page.getByText(onlyOneFileToast, { exact: true }).waitFor();
    await expect(slot.getByText(/^Selected: /).allTextContents()).resolves.toEqual(["Selected: first.wav"]);
    await screenshotToast(page, slot, "phone-only-one-file-toast");

    await slot.getByRole("button", { name: "Upload" }).click();
    await slot.getByText("Loaded file: first.wav").waitFor();
    await expect(loadedFile(1)).resolves.toEqual({ loadedFilterFile: "first.wav" });
    await page.close();
  });

  it("loads a .cfg with the impulses it names", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 2);
    await slot
      .locator("input[type=file]")
      .setInputFiles([stereoCfg("room_48.cfg"), wavFile("left.wav", 1, 7), wavFile("right.wav", 1, 9), wavFile("unrelated.wav")]);
    await slot.getByText("Selected: right.wav").waitFor();
    await expect(slot.getByText(/^Selected: /).allTextContents()).resolves.toEqual([
      "Selected: room_48.cfg",
      "Selected: left.wav",
      "Selected: right.wav",
    ]);
    await slot.getByRole("button", { name: "Upload" }).click();
    await slot.getByText("Loaded file: room_48.cfg").waitFor();
    await expect(loadedFile(2)).resolves.toEqual({ loadedFilterFile: "room_48.cfg" });
    await page.close();
  });

  it("keeps a .cfg whose impulse is missing from being uploaded", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 3);
    await slot.locator("input[type=file]").setInputFiles([stereoCfg("room_48.cfg"), wavFile("left.wav", 1, 7)]);
    await page.getByText(missingImpulsesToast, { exact: true }).waitFor();
    await expect(slot.getByText("Missing: right.wav; Please, select missing file", { exact: true }).isVisible()).resolves.toBe(
      true,
    );
    await expect(slot.getByRole("button", { name: "Upload" }).isDisabled()).resolves.toBe(true);
    await screenshotToast(page, slot, "phone-missing-impulse");

    // Submitting the form some other way sends nothing either.
    const watch = new WriteWatch(page);
    await slot.locator("form").evaluate((form: HTMLFormElement) => form.requestSubmit());
    await watch.settled();
    expect(watch.sent).toHaveLength(0);
    await expect(loadedFile(3)).resolves.toEqual({ loadedFilterFile: null });
    await page.close();
  });

  it("selects nothing from files of other extensions, upper-case ones included", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 3);
    await slot.locator("input[type=file]").setInputFiles([
      { ...wavFile("IR.WAV"), name: "IR.WAV" },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("notes") },
    ]);
    // The choice is settled once the page has read it; give it the time a .cfg would take.
    await page.waitForTimeout(300);
    await expect(slot.getByText(/^(Selected|Missing): /).count()).resolves.toBe(0);
    await expect(slot.getByRole("button", { name: "Upload" }).isDisabled()).resolves.toBe(true);
    await page.close();
  });

  it("shows the plug-in's refusal of a file in an alert and keeps the selection", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 3);
    await slot.locator("input[type=file]").setInputFiles([wavFile("three.wav", 3)]);
    await slot.getByRole("button", { name: "Upload" }).click();
    await expect(slot.getByRole("alert").textContent()).resolves.toBe(
      "Failed loading: wav file three.wav is multichannel. For multichannel operation use a .cfg file",
    );
    await expect(slot.getByText("Selected: three.wav").isVisible()).resolves.toBe(true);
    await expect(slot.getByText("No file loaded").isVisible()).resolves.toBe(true);
    await expect(loadedFile(3)).resolves.toEqual({ loadedFilterFile: null });
    await page.close();
  });
});

describe("slot selection", () => {
  it("selects a slot in the plug-in", async () => {
    const { page } = await openPage(browserContext);
    await page.locator("#filterId2").click();
    await expect(page.locator("#filterId2").getAttribute("aria-checked")).resolves.toBe("true");
    await expect.poll(async () => (await audioParameters()).selectedFilterbank.selectedFilterbankIndex, polled).toBe(2);
    await screenshot(page, "phone-loaded");
    await page.close();
  });

  it("ends on the second of two quick selections", async () => {
    const { page } = await openPage(browserContext);
    const watch = new WriteWatch(page);
    await page.locator("#filterId0").click({ noWaitAfter: true });
    await page.locator("#filterId1").click({ noWaitAfter: true });
    // The second goes out once the page has handled the first answer, which a busy machine
    // may delay beyond the watch's quiet time.
    await expect.poll(() => watch.sent.length, polled).toBe(2);
    await watch.settled();
    expect(watch.sent.map((request) => new URL(request.url()).pathname)).toEqual([
      "/api/v1/filter/0/select",
      "/api/v1/filter/1/select",
    ]);
    await expect(page.locator("#filterId1").getAttribute("aria-checked")).resolves.toBe("true");
    expect((await audioParameters()).selectedFilterbank.selectedFilterbankIndex).toBe(1);
    await page.close();
  });

  it("writes a refused selection to the console only and shows the plug-in's selection", async () => {
    const { page, consoleErrors } = await openPage(browserContext);
    const selected = (await audioParameters()).selectedFilterbank.selectedFilterbankIndex;
    // The request goes to an empty slot instead, which the plug-in refuses with 400.
    await page.route("**/api/v1/filter/0/select", (route) => route.continue({ url: `${baseUrl}/api/v1/filter/5/select` }));
    await page.locator("#filterId0").click();
    await expect
      .poll(() => consoleErrors.some((text) => text.includes("cannot select a filterbank without loaded filter file(s)")), polled)
      .toBe(true);
    await expect(page.locator(`#filterId${selected}`).getAttribute("aria-checked")).resolves.toBe("true");
    await expect(page.getByRole("alert").count()).resolves.toBe(0);
    expect((await audioParameters()).selectedFilterbank.selectedFilterbankIndex).toBe(selected);
    await page.close();
  });
});

describe("bypass and master trim", () => {
  it("switches bypass on and off in the plug-in", async () => {
    const { page } = await openPage(browserContext);
    await bypass(page).click();
    await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe("true");
    await expect.poll(async () => (await audioParameters()).isBypassed, polled).toBe(true);
    await bypass(page).click();
    await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe("false");
    await expect.poll(async () => (await audioParameters()).isBypassed, polled).toBe(false);
    await page.close();
  });

  it("sends every key step of the master trim, in order, and the plug-in ends on the last", async () => {
    const { page } = await openPage(browserContext);
    const watch = new WriteWatch(page);
    await masterTrim(page).focus();
    for (let step = 0; step < 100; ++step) await page.keyboard.press("ArrowRight");
    await watch.settled();
    await expect(page.getByText("Master Trim: 1.00").isVisible()).resolves.toBe(true);
    const sent = watch.bodies("/audio-parameters").map((body) => body.masterTrim as number);
    expect(sent).toHaveLength(100);
    expect(sent.map((value) => value.toFixed(2))).toEqual(Array.from({ length: 100 }, (_, i) => ((i + 1) / 100).toFixed(2)));
    expect((await audioParameters()).masterTrim).toBeCloseTo(1.0, 4);
    await page.close();
  });

  it("drags the master trim across 100 steps and the plug-in ends on the value shown", async () => {
    const { page } = await openPage(browserContext);
    const watch = new WriteWatch(page);
    const thumb = await masterTrim(page).boundingBox();
    const x = thumb!.x + thumb!.width / 2;
    const y = thumb!.y + thumb!.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 100; ++step) await page.mouse.move(x - 1.5 * step, y);
    await page.mouse.up();
    await watch.settled();

    const shown = await shownMasterTrim(page);
    const sent = watch.bodies("/audio-parameters").map((body) => body.masterTrim as number);
    expect(sent.length).toBeGreaterThanOrEqual(50);
    // A drag to the left only lowers the trim: sent in order, every value below the one before.
    sent.slice(1).forEach((value, index) => expect(value).toBeLessThan(sent[index]));
    expect(sent[sent.length - 1].toFixed(2)).toBe(shown.toFixed(2));
    expect((await audioParameters()).masterTrim).toBeCloseTo(shown, 4);
    await page.close();
  });

  it("sets the master trim to 0 on a double click", async () => {
    const { page } = await openPage(browserContext);
    await expect.poll(() => shownMasterTrim(page), polled).not.toBe(0);
    await page.getByText(/^Master Trim: /).dblclick();
    await expect(page.getByText("Master Trim: 0.00").isVisible()).resolves.toBe(true);
    await expect.poll(async () => (await audioParameters()).masterTrim, polled).toBe(0);
    await page.close();
  });

  it("shows a refused write in an alert and goes back to the values before it", async () => {
    const { page } = await openPage(browserContext);
    // The write reaches the plug-in with a body it cannot read, which it refuses with 400.
    await page.route("**/api/v1/audio-parameters", (route) =>
      route.request().method() === "PUT" ? route.continue({ postData: '{"isBypassed":' }) : route.continue(),
    );
    await bypass(page).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    await expect(alert.textContent()).resolves.toContain("parse error");
    await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe("false");
    expect((await audioParameters()).isBypassed).toBe(false);
    await screenshot(page, "phone-trim-alert");
    await page.close();
  });
});

describe("slot gain", () => {
  it("sends the gain by keyboard to the plug-in", async () => {
    const { page } = await openPage(browserContext);
    const watch = new WriteWatch(page);
    await card(page, 0).getByRole("slider").focus();
    for (let step = 0; step < 50; ++step) await page.keyboard.press("ArrowLeft");
    await watch.settled();
    await expect(card(page, 0).getByText("--dB: -0.50").isVisible()).resolves.toBe(true);
    const gain = await apiGet<{ gainDb: number }>("filter/0/gain");
    expect(gain.gainDb).toBeCloseTo(-0.5, 4);
    await page.close();
  });

  it("sends 0.0 on a double click on an empty slot's gain and shows the plug-in's refusal", async () => {
    for (const [name, viewport] of [
      ["phone", phone],
      ["desktop", desktop],
    ] as const) {
      const { page } = await openPage(browserContext, viewport);
      const watch = new WriteWatch(page);
      const slot = card(page, 5);
      // Where the disabled slider's thumb is: the slider itself takes no events.
      await slot.getByTestId("gain-area-5").scrollIntoViewIfNeeded();
      const thumb = await slot.getByRole("slider").boundingBox();
      await page.mouse.dblclick(thumb!.x + thumb!.width / 2, thumb!.y + thumb!.height / 2);
      const alert = slot.getByRole("alert");
      await alert.waitFor();
      await expect(alert.textContent()).resolves.toBe("setting parameters of a filterbank without a loaded filter is not allowed");
      await watch.settled();
      expect(watch.bodies("/filter/5/gain")).toEqual([{ gainDb: 0 }]);
      await expect(slot.getByText("--dB: 0.00").isVisible()).resolves.toBe(true);
      await screenshot(page, `${name}-gain-alert`);
      await page.close();
    }
  });

  it("shows an error answer without a JSON body by its status and restores the gain", async () => {
    const { page } = await openPage(browserContext);
    // The plug-in has no gain route for slot 6 and answers 404 without a body.
    await page.route("**/api/v1/filter/0/gain", (route) =>
      route.request().method() === "PUT" ? route.continue({ url: `${baseUrl}/api/v1/filter/6/gain` }) : route.continue(),
    );
    await card(page, 0).getByText("--dB: -0.50").waitFor();
    await card(page, 0).getByRole("slider").focus();
    await page.keyboard.press("ArrowRight");
    const alert = card(page, 0).getByRole("alert");
    await alert.waitFor();
    await expect(alert.textContent()).resolves.toBe("HTTP 404");
    await expect(card(page, 0).getByText(/^--dB: /).textContent()).resolves.toBe("--dB: -0.50");
    await page.close();
  });
});

describe("the loaded page", () => {
  it("shows every slot as the plug-in holds it", async () => {
    for (const [name, viewport] of [
      ["phone", phone],
      ["desktop", desktop],
    ] as const) {
      const { page } = await openPage(browserContext, viewport);
      // Each card shows what it has read once the gain, read last, has come.
      await card(page, 0).getByText("--dB: -0.50").waitFor();
      await card(page, 0).getByText("Loaded file: impulse.wav").waitFor();
      await card(page, 1).getByText("Loaded file: first.wav").waitFor();
      await card(page, 2).getByText("Loaded file: room_48.cfg").waitFor();
      const selected = (await audioParameters()).selectedFilterbank.selectedFilterbankIndex;
      await expect(page.locator(`#filterId${selected}`).getAttribute("aria-checked")).resolves.toBe("true");
      await screenshot(page, `${name}-loaded`);
      await page.close();
    }
  });

  // Late: the bypass stays locked from here on.
  it("follows the bypass permission an upload answers with", async () => {
    const { page } = await openPage(browserContext);
    await expect(bypass(page).isEnabled()).resolves.toBe(true);
    const slot = card(page, 4);
    await slot
      .locator("input[type=file]")
      .setInputFiles([threePathCfg("wide_48.cfg"), wavFile("left.wav", 1, 7), wavFile("right.wav", 1, 9)]);
    await slot.getByRole("button", { name: "Upload" }).click();
    await slot.getByText("Loaded file: wide_48.cfg").waitFor();
    await expect(bypass(page).isDisabled()).resolves.toBe(true);
    expect((await audioParameters()).isBypassChangeEnabled).toBe(false);
    await page.close();
  });
});

// The plug-in never reports a stand-alone application; the page's stand-alone parts are shown
// by answering that one read differently, everything else going to the plug-in as it is.
describe("the page of a stand-alone application", () => {
  async function openAsStandalone(viewport: typeof desktop) {
    const page = await browserContext.newPage();
    await page.setViewportSize(viewport);
    await page.route("**/api/v1/is-standalone-app", (route) => route.fulfill({ json: { isStandaloneApp: true } }));
    await page.goto(baseUrl + "/");
    return page;
  }

  it("shows the audio settings card, with the plug-in's refusal, and the close button", async () => {
    const page = await openAsStandalone(desktop);
    await page.getByText("Audio Settings", { exact: true }).waitFor();
    for (const label of ["Input channels", "Output channels", "Mute audio input", "Input", "Output", "Sample rate", "Buffer size"])
      await expect(page.getByText(label, { exact: true }).isVisible(), label).resolves.toBe(true);
    // With one device type or none the list of types stays hidden.
    await expect(page.getByText("Device type", { exact: true }).count()).resolves.toBe(0);
    // The plug-in has no audio device: its answer to the settings read is shown.
    await expect(page.getByRole("alert").textContent()).resolves.toBe(
      "Error when changing audio settings: No audio backend set; cannot get nor set audio settings.",
    );
    await expect(page.getByRole("button", { name: "Close Zavolane Convolver" }).isVisible()).resolves.toBe(true);
    await screenshot(page, "desktop-standalone");
    await page.close();
  });

  // Last of all: it stops the plug-in's server.
  it("asks before closing, then stops the server and shows the closed view", async () => {
    const page = await openAsStandalone(phone);
    const close = page.getByRole("button", { name: "Close Zavolane Convolver" });
    await close.click();
    const dialog = page.getByRole("alertdialog");
    await expect(dialog.getByRole("heading").textContent()).resolves.toBe("Are you absolutely sure?");
    await expect(dialog.getByText(/^This shuts down/).textContent()).resolves.toBe(
      "This shuts down the convolver app completely. If you close Zavolane Convolver, you will not be able to use " +
        "the web interface and will need to restart the app manually to use it again.",
    );
    await screenshot(page, "phone-close-dialog", { fullPage: false });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await expect(page.getByText("Filterbank 1", { exact: true }).isVisible()).resolves.toBe(true);

    await close.click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Continue & Close" }).click();
    await page.getByText("Start the app to access the web interface", { exact: true }).waitFor();
    await expect(page.getByRole("heading", { name: "BRENMOOR", exact: true }).isVisible()).resolves.toBe(true);
    await expect(page.getByRole("heading", { name: "ZAVOLANE CONVOLVER" }).isVisible()).resolves.toBe(true);
    await expect(page.getByText("Filterbank 1", { exact: true }).count()).resolves.toBe(0);
    await screenshot(page, "phone-closed");
    await expect(fetch(`${baseUrl}/api/v1/audio-parameters`)).rejects.toThrow();
    await page.close();
  });
});
