// The browser page in headless Chromium against a real plug-in instance (hosted by
// PageTestHost): what a user sees and does, checked through the page and through the REST API.
// The tests run in order on one instance: the uploads of the early tests are the loaded slots
// of the later ones.
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  addLatency,
  apiGet,
  baseUrl,
  closeFromHost,
  desktop,
  keepStaticFiles,
  launchBrowser,
  normalised,
  openFromHost,
  openPage,
  phone,
  recorded,
  recordFromHost,
  screenshot,
  setFromHost,
  stereoCfg,
  threePathCfg,
  uploadFromElsewhere,
  wavFile,
  WriteWatch,
  type AudioParameters,
} from "./support";

const missingImpulsesToast =
  "Detected one or more .wav files referenced in the .cfg file(s) that haven't been selected. " +
  "Please, select all .wav files referenced in the .cfg file(s).";
const onlyOneFileToast =
  "You can submit only one .zip or .wav file if you don't submit a .cfg file. Selecting the first one to send.";
const unreachableMessage =
  "Cannot reach the plug-in at http://127.0.0.1:8080: it may have been closed, or reloaded by its host. " +
  "The values shown are the last ones read.";

/** How long a poll of the plug-in waits for a change to show, generous for a loaded machine. */
const polled = { timeout: 10_000 };

let browser: Browser;
let browserContext: BrowserContext;
/** A phone's browser: touch events, with taps for clicks. */
let touchContext: BrowserContext;

beforeAll(async () => {
  browser = await launchBrowser();
  browserContext = await browser.newContext();
  await keepStaticFiles(browserContext);
  touchContext = await browser.newContext({ hasTouch: true, isMobile: true, viewport: phone });
  await keepStaticFiles(touchContext);
});

afterAll(async () => {
  await browser?.close();
});

const card = (page: Page, slot: number) => page.getByTestId(`filterbank-${slot}`);
const masterTrim = (page: Page) => page.getByRole("slider", { name: "Master Trim" });
const bypass = (page: Page) => page.getByRole("button", { name: "Bypass" });
const loadedFile = (slot: number) => apiGet<{ loadedFilterFile: string | null }>(`filter/${slot}/files`);
const audioParameters = () => apiGet<AudioParameters>("audio-parameters");
const gainOf = async (slot: number) => (await apiGet<{ gainDb: number }>(`filter/${slot}/gain`)).gainDb;
const shownGain = async (page: Page, slot: number) =>
  Number((await card(page, slot).getByText(/^--dB: /).textContent())!.replace("--dB: ", ""));
/** The slots the upload tests have loaded by the time the later tests run. */
const loadedSlots = [0, 1, 2];

/** What the browser tells a page that is hidden (a phone put to sleep, another tab in front) and
    then shown again. Headless Chromium has no window to hide, so the page is told directly. */
async function hideAndShow(page: Page) {
  await page.evaluate(() => {
    for (const state of ["hidden", "visible"]) {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }
  });
}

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

  it("selects nothing from files of other extensions, upper-case ones included, and says so", async () => {
    const { page } = await openPage(browserContext);
    const slot = card(page, 3);
    await slot.locator("input[type=file]").setInputFiles([
      { ...wavFile("IR.WAV"), name: "IR.WAV" },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("notes") },
    ]);
    await page
      .getByText("Left out: IR.WAV, notes.txt - only files ending in lower-case .wav, .zip or .cfg can be loaded", {
        exact: true,
      })
      .waitFor();
    await expect(slot.getByText(/^(Selected|Missing): /).count()).resolves.toBe(0);
    await expect(slot.getByRole("button", { name: "Upload" }).isDisabled()).resolves.toBe(true);
    await screenshotToast(page, slot, "phone-left-out-toast");
    await page.close();
  });

  it("shows the plug-in's refusal of a file in an alert and keeps the selection", async () => {
    for (const [file, message] of [
      [wavFile("three.wav", 3), "Failed loading: wav file three.wav is multichannel. For multichannel operation use a .cfg file"],
      [
        { name: "notes.wav", mimeType: "audio/wav", buffer: Buffer.from("not audio, whatever its name says\n") },
        "Failed loading: notes.wav is not a readable WAV file",
      ],
    ] as const) {
      const { page } = await openPage(browserContext);
      const slot = card(page, 3);
      await slot.locator("input[type=file]").setInputFiles([file]);
      await slot.getByRole("button", { name: "Upload" }).click();
      await expect(slot.getByRole("alert").textContent()).resolves.toBe(message);
      await expect(slot.getByText(`Selected: ${file.name}`).isVisible()).resolves.toBe(true);
      await expect(slot.getByText("No file loaded").isVisible()).resolves.toBe(true);
      await expect(loadedFile(3)).resolves.toEqual({ loadedFilterFile: null });
      await page.close();
    }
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

  it("follows 50 key presses on the master trim with the newest value once the last is pressed, one write at a time", async () => {
    const { page } = await openPage(browserContext);
    const watch = new WriteWatch(page);
    const start = await shownMasterTrim(page);
    await masterTrim(page).focus();
    for (let step = 0; step < 50; ++step) await page.keyboard.press("ArrowRight");
    const lastPress = Date.now();
    const shown = await shownMasterTrim(page);
    expect(shown.toFixed(2)).toBe((start + 0.5).toFixed(2));

    // The plug-in waits for its audio (1024-sample blocks here) before it answers each write:
    // the page sends one at a time and, when one is answered, only the newest value waiting.
    await expect
      .poll(async () => (await audioParameters()).masterTrim.toFixed(2), { interval: 20, timeout: 10_000 })
      .toBe(shown.toFixed(2));
    // After the last press only the newest value goes out (besides writes already on their way,
    // whose events may come late), not every value pressed meanwhile: however slow the machine,
    // the plug-in follows within one request's time.
    const sentLater = watch.sentAt.filter((time) => time > lastPress).length;
    expect(sentLater, "writes sent after the last press").toBeLessThanOrEqual(3);
    expect(Date.now() - lastPress, "milliseconds from the last press").toBeLessThan(3000);

    await watch.settled();
    expect(watch.mostInFlight).toBe(1);
    const sent = watch.bodies("/audio-parameters");
    expect(sent.every((body) => Object.keys(body).join() === "masterTrim")).toBe(true);
    const trims = sent.map((body) => body.masterTrim as number);
    trims.slice(1).forEach((value, index) => expect(value).toBeGreaterThan(trims[index]));
    expect(trims[trims.length - 1].toFixed(2)).toBe(shown.toFixed(2));
    await page.close();
  });

  it("ends a 30-step drag of the master trim over a slow link with the page and the plug-in equal", async () => {
    const { page } = await openPage(browserContext);
    await addLatency(page, 20);
    const watch = new WriteWatch(page);
    const thumb = await masterTrim(page).boundingBox();
    const x = thumb!.x + thumb!.width / 2;
    const y = thumb!.y + thumb!.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 30; ++step) await page.mouse.move(x - 3 * step, y);
    await page.mouse.up();
    await watch.settled();

    const shown = await shownMasterTrim(page);
    const sent = watch.bodies("/audio-parameters").map((body) => body.masterTrim as number);
    expect(watch.mostInFlight).toBe(1);
    // A drag to the left only lowers the trim: sent in order, every value below the one before.
    sent.slice(1).forEach((value, index) => expect(value).toBeLessThan(sent[index]));
    expect(sent[sent.length - 1].toFixed(2)).toBe(shown.toFixed(2));
    expect((await audioParameters()).masterTrim.toFixed(2)).toBe(shown.toFixed(2));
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
    // The answer does not say what is in force: the page reads it.
    await expect.poll(() => bypass(page).getAttribute("aria-pressed"), polled).toBe("false");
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
    // The answer does not say the gain in force: the page reads it.
    await card(page, 0).getByText("--dB: -0.50").waitFor();
    await page.close();
  });

  it("leaves every card equal to the plug-in when another action follows quick gain moves at once", async () => {
    const actions: Array<[string, (page: Page) => Promise<void>]> = [
      [
        "a slot selection",
        async (page) => {
          const checked = await page.locator("[role=radio][aria-checked=true]").getAttribute("value");
          await page.locator(`#filterId${checked === "1" ? 2 : 1}`).click();
        },
      ],
      ["a Bypass press", (page) => bypass(page).click()],
      [
        "a master trim step",
        async (page) => {
          await masterTrim(page).focus();
          await page.keyboard.press("ArrowLeft");
        },
      ],
    ];
    for (const [name, act] of actions) {
      const { page } = await openPage(browserContext);
      await addLatency(page, 20);
      const watch = new WriteWatch(page);
      await card(page, 0).getByRole("slider").focus();
      for (let step = 0; step < 20; ++step) await page.keyboard.press(step % 5 === 4 ? "PageDown" : "ArrowLeft");
      await act(page);
      await watch.settled();
      for (const slot of loadedSlots)
        expect((await shownGain(page, slot)).toFixed(2), `${name}: slot ${slot}`).toBe((await gainOf(slot)).toFixed(2));
      await page.close();
    }
  });
});

describe("double clicks", () => {
  const sliders: Array<{ name: string; identifier: string; area: (page: Page) => Locator; shows: (page: Page) => Locator }> = [
    {
      name: "master trim",
      identifier: "MasterTrim",
      area: (page) => page.getByTestId("master-trim-area"),
      shows: (page) => page.getByText(/^Master Trim: /),
    },
    {
      name: "slot gain",
      identifier: "Gain_0",
      area: (page) => page.getByTestId("gain-area-0"),
      shows: (page) => card(page, 0).getByText(/^--dB: /),
    },
  ];

  for (const slider of sliders)
    for (const input of ["mouse", "touch"] as const)
      it(`reset the ${slider.name} by ${input} without the clicked place ever being held`, async () => {
        const before = normalised.decibels(-6);
        const atDefault = normalised.decibels(0);
        await setFromHost(slider.identifier, before);
        const { page } = await openPage(input === "touch" ? touchContext : browserContext);
        await expect.poll(() => slider.shows(page).textContent(), polled).toMatch(/-6\.00$/);

        // Far to the right on the slider's track, about +8 dB: where a first click would go.
        const track = slider.area(page).locator("span[data-orientation=horizontal]").first();
        await track.scrollIntoViewIfNeeded();
        const box = (await track.boundingBox())!;
        const x = box.x + 0.85 * box.width;
        const y = box.y + box.height / 2;
        await recordFromHost(slider.identifier);
        if (input === "mouse") {
          await page.mouse.dblclick(x, y);
        } else {
          await page.touchscreen.tap(x, y);
          await page.waitForTimeout(60);
          await page.touchscreen.tap(x, y);
        }
        await expect.poll(() => slider.shows(page).textContent(), polled).toMatch(/ 0\.00$/);
        await expect.poll(async () => (await recorded()).at(-1), polled).toBeCloseTo(atDefault, 5);
        // Longer than a click waits for a second one: a click held back would have landed.
        await page.waitForTimeout(800);

        const values = await recorded();
        for (const value of values)
          expect(Math.abs(value - before) < 1e-5 || Math.abs(value - atDefault) < 1e-5, `held ${value}`).toBe(true);
        await expect(slider.shows(page).textContent()).resolves.toMatch(/ 0\.00$/);
        await page.close();
      });

  it("moves a slider to a single click once no second click can follow", async () => {
    const { page } = await openPage(browserContext);
    const track = page.getByTestId("master-trim-area").locator("span[data-orientation=horizontal]").first();
    const box = (await track.boundingBox())!;
    await page.mouse.click(box.x + 0.25 * box.width, box.y + box.height / 2);
    await expect.poll(async () => (await audioParameters()).masterTrim, polled).toBeCloseTo(-6, 0);
    await expect(shownMasterTrim(page)).resolves.toBeCloseTo((await audioParameters()).masterTrim, 2);
    await page.close();
  });
});

// The host, its automation or the plug-in's own window change values while the page is open; the
// page reads them only when it draws, and never writes back its older copy.
describe("changes made elsewhere", () => {
  /** A control as the host changes it and as the page acts on it. */
  interface Control {
    name: string;
    /** Sets a new value from the host (a different one each round); the normalised value. */
    fromHost: (round: number) => Promise<number>;
    onPage: (page: Page) => Promise<void>;
    /** The normalised value the plug-in holds. */
    held: () => Promise<number>;
  }
  const gainControl = (slot: number): Control => ({
    name: `slot ${slot + 1}'s gain`,
    fromHost: async (round) => {
      const value = normalised.decibels(-2 - 0.25 * round);
      await setFromHost(`Gain_${slot}`, value);
      return value;
    },
    onPage: async (page) => {
      await card(page, slot).getByRole("slider").focus();
      await page.keyboard.press("ArrowLeft");
    },
    held: async () => normalised.decibels(await gainOf(slot)),
  });
  const controls: Control[] = [
    {
      name: "bypass",
      fromHost: async () => {
        const value = normalised.bypass(!(await audioParameters()).isBypassed);
        await setFromHost("Bypass", value);
        return value;
      },
      onPage: (page) => bypass(page).click(),
      held: async () => normalised.bypass((await audioParameters()).isBypassed),
    },
    {
      name: "master trim",
      fromHost: async (round) => {
        const value = normalised.decibels(-3 - 0.25 * round);
        await setFromHost("MasterTrim", value);
        return value;
      },
      onPage: async (page) => {
        await masterTrim(page).focus();
        await page.keyboard.press("ArrowRight");
      },
      held: async () => normalised.decibels((await audioParameters()).masterTrim),
    },
    ...loadedSlots.map(gainControl),
    {
      name: "slot selection",
      fromHost: async () => {
        const selected = (await audioParameters()).selectedFilterbank.selectedFilterbankIndex;
        const value = normalised.slot(loadedSlots[(loadedSlots.indexOf(selected) + 1) % loadedSlots.length]);
        await setFromHost("FilterIndex", value);
        return value;
      },
      onPage: async (page) => {
        const checked = Number(await page.locator("[role=radio][aria-checked=true]").getAttribute("value"));
        await page.locator(`#filterId${loadedSlots[(loadedSlots.indexOf(checked) + 1) % loadedSlots.length]}`).click();
      },
      held: async () => normalised.slot((await audioParameters()).selectedFilterbank.selectedFilterbankIndex),
    },
  ];

  it("a change made in the host is not undone by a later page action on another control", async () => {
    const { page } = await openPage(browserContext);
    const undone: string[] = [];
    let round = 0;
    for (const changed of controls)
      for (const acted of controls) {
        if (acted === changed) continue;
        ++round;
        const value = await changed.fromHost(round);
        await expect.poll(() => changed.held(), polled).toBeCloseTo(value, 4);
        // The page still shows what it read before; the user acts on another control.
        const watch = new WriteWatch(page);
        await acted.onPage(page);
        await expect.poll(() => watch.sent.length, polled).toBeGreaterThan(0);
        await watch.settled(300);
        const held = await changed.held();
        if (Math.abs(held - value) > 1e-4) undone.push(`${changed.name} undone by ${acted.name}: ${held} instead of ${value}`);
      }
    expect(undone).toEqual([]);
    await page.close();
  });

  it("shows bypass as the plug-in answers a press it refuses", async () => {
    const { page } = await openPage(browserContext);
    await expect(bypass(page).isEnabled()).resolves.toBe(true);
    const wasBypassed = (await audioParameters()).isBypassed;

    // A set of more than two paths arrives from elsewhere: the plug-in refuses bypass changes.
    await uploadFromElsewhere(5, [threePathCfg("wide_48.cfg"), wavFile("left.wav", 1, 7), wavFile("right.wav", 1, 9)]);
    expect((await audioParameters()).isBypassChangeEnabled).toBe(false);
    await bypass(page).click();
    await expect.poll(() => bypass(page).isDisabled(), polled).toBe(true);
    await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe("false");
    await expect(page.getByRole("alert").count()).resolves.toBe(0);
    expect((await audioParameters()).isBypassed).toBe(false);
    await screenshot(page, "phone-bypass-locked");

    // A plain impulse takes its place: bypass may change again, and is what it was before.
    await uploadFromElsewhere(5, [wavFile("plain.wav")]);
    expect((await audioParameters()).isBypassed).toBe(wasBypassed);
    await page.close();
  });

  it("reads the plug-in again when it is shown again after being hidden", async () => {
    const { page } = await openPage(browserContext);
    const trim = -4.5 + (await shownMasterTrim(page) === -4.5 ? 1 : 0);
    await setFromHost("MasterTrim", normalised.decibels(trim));
    await expect.poll(async () => (await audioParameters()).masterTrim, polled).toBeCloseTo(trim, 4);
    await hideAndShow(page);
    await page.getByText(`Master Trim: ${trim.toFixed(2)}`, { exact: true }).waitFor();
    await page.close();
  });

  it("says which address it cannot reach, and that the plug-in may have been closed or reloaded", async () => {
    const { page } = await openPage(browserContext);
    const wasBypassed = (await audioParameters()).isBypassed;
    // The plug-in is gone: nothing listens at its address any more.
    await page.route("**/api/v1/**", (route) => route.abort("connectionrefused"));
    await bypass(page).click();
    await page.getByText(unreachableMessage, { exact: true }).waitFor();
    await expect(page.getByText("Failed to fetch").count()).resolves.toBe(0);
    await expect(page.getByRole("alert").count()).resolves.toBe(1);
    await screenshot(page, "phone-unreachable", { fullPage: false });

    // It runs again: the page, shown again, reads it and drops the message.
    await page.unroute("**/api/v1/**");
    await hideAndShow(page);
    await expect.poll(() => page.getByRole("alert").count(), polled).toBe(0);
    await expect.poll(() => bypass(page).getAttribute("aria-pressed"), polled).toBe(String(wasBypassed));
    await page.close();
  });
});

// The plug-in stops answering while the page is open: its host closes it (to reload it, say) and
// opens it again later with the same state.
describe("a plug-in that stops answering", () => {
  let closed = false;
  // The later tests need the plug-in, whatever happened here.
  afterEach(async () => {
    if (closed) await openFromHost();
    closed = false;
  });

  const checkedSlot = async (page: Page) => Number(await page.locator("[role=radio][aria-checked=true]").getAttribute("value"));

  it("shows what the plug-in holds after changes it never took, then its values once it answers again", async () => {
    const { page } = await openPage(browserContext);
    const held = await audioParameters();
    const heldGains = await Promise.all(loadedSlots.map(gainOf));
    const heldSlot = held.selectedFilterbank.selectedFilterbankIndex;
    await expect(checkedSlot(page)).resolves.toBe(heldSlot);

    await closeFromHost();
    closed = true;
    // Every write waits a little on its way, as over a wireless link, so that the changes made
    // meanwhile wait behind it in the page.
    await addLatency(page, 150);
    const watch = new WriteWatch(page);
    let changes = 0;
    const change = async (act: () => Promise<void>) => {
      await act();
      ++changes;
    };
    await change(() => bypass(page).click());
    await masterTrim(page).focus();
    for (let step = 0; step < 5; ++step) await change(() => page.keyboard.press("ArrowRight"));
    for (const slot of loadedSlots) {
      await card(page, slot).getByRole("slider").focus();
      for (let step = 0; step < 3; ++step) await change(() => page.keyboard.press("ArrowLeft"));
    }
    const otherSlot = loadedSlots[(loadedSlots.indexOf(heldSlot) + 1) % loadedSlots.length];
    await change(() => page.locator(`#filterId${otherSlot}`).click());
    await page.getByText(unreachableMessage, { exact: true }).waitFor();
    await watch.settled();
    // Changes were made while a write was on its way: some waited behind it.
    expect(watch.sent.length).toBeLessThan(changes);

    await expect(bypass(page).getAttribute("aria-pressed")).resolves.toBe(String(held.isBypassed));
    await expect(shownMasterTrim(page)).resolves.toBeCloseTo(held.masterTrim, 2);
    for (const [index, slot] of loadedSlots.entries())
      await expect(shownGain(page, slot), `slot ${slot}`).resolves.toBeCloseTo(heldGains[index], 2);
    await expect(checkedSlot(page)).resolves.toBe(heldSlot);
    await screenshot(page, "phone-unreachable-after-changes");

    // The host opens it again, with the state it had, and changes the trim and a gain there.
    await openFromHost();
    closed = false;
    for (const slot of loadedSlots)
      await expect.poll(async () => (await loadedFile(slot)).loadedFilterFile, polled).not.toBeNull();
    const hostTrim = held.masterTrim === -2.5 ? -3.5 : -2.5;
    const hostGain = heldGains[0] === -1.5 ? -2 : -1.5;
    await setFromHost("MasterTrim", normalised.decibels(hostTrim));
    await setFromHost(`Gain_${loadedSlots[0]}`, normalised.decibels(hostGain));
    await expect.poll(async () => (await audioParameters()).masterTrim, polled).toBeCloseTo(hostTrim, 4);

    // The next press reaches it: the page shows the plug-in's values.
    await bypass(page).click();
    await expect.poll(() => page.getByRole("alert").count(), polled).toBe(0);
    await expect.poll(async () => (await audioParameters()).isBypassed, polled).toBe(!held.isBypassed);
    await expect.poll(() => bypass(page).getAttribute("aria-pressed"), polled).toBe(String(!held.isBypassed));
    await expect.poll(() => shownMasterTrim(page), polled).toBeCloseTo(hostTrim, 2);
    await expect.poll(() => shownGain(page, loadedSlots[0]), polled).toBeCloseTo(hostGain, 2);
    for (const slot of loadedSlots.slice(1))
      await expect(shownGain(page, slot), `slot ${slot}`).resolves.toBeCloseTo(await gainOf(slot), 2);
    await expect(checkedSlot(page)).resolves.toBe(heldSlot);

    await bypass(page).click();
    await expect.poll(async () => (await audioParameters()).isBypassed, polled).toBe(held.isBypassed);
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
      await card(page, 0).getByText("Loaded file: impulse.wav").waitFor();
      await card(page, 1).getByText("Loaded file: first.wav").waitFor();
      await card(page, 2).getByText("Loaded file: room_48.cfg").waitFor();
      for (const slot of loadedSlots) expect((await shownGain(page, slot)).toFixed(2)).toBe((await gainOf(slot)).toFixed(2));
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
