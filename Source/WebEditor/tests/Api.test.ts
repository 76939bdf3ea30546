import { File } from "node:buffer";
import { describe, expect, it } from "vitest";
import { createDefaultApi, invalidFileMessage, removeNullEntries } from "@/api/Api";
import { UnreachableError } from "@/api/ApiError";
import { RequestQueue } from "@/api/RequestQueue";

interface Sent {
  url: string;
  method: string;
  contentType: string | null;
  body: unknown;
}

/** A fetch that records each request and answers it when the test says so. */
function fakeServer() {
  const sent: Sent[] = [];
  const pending: Array<(response: Response) => void> = [];
  const fetcher = async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers = new Headers(init?.headers);
    sent.push({
      url: String(input),
      method: init?.method ?? "GET",
      contentType: headers.get("Content-Type"),
      body: init?.body,
    });
    return new Promise<Response>((resolve) => pending.push(resolve));
  };
  const answer = (body: unknown, status = 200) =>
    pending.shift()!(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));
  return { sent, answer, fetcher: fetcher as typeof fetch };
}

/** Lets every promise that can settle do so. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const asBrowserFile = (name: string) => new File(["data"], name) as unknown as globalThis.File;

describe("createDefaultApi", () => {
  it.each([
    { call: "getIsStandaloneApp", run: (api) => api.getIsStandaloneApp(), method: "GET", path: "is-standalone-app", body: undefined },
    { call: "getAudioParameters", run: (api) => api.getAudioParameters(), method: "GET", path: "audio-parameters", body: undefined },
    {
      call: "setAudioParameters",
      run: (api) => api.setAudioParameters({ isBypassed: true, masterTrim: -3.25 }),
      method: "PUT",
      path: "audio-parameters",
      body: { isBypassed: true, masterTrim: -3.25 },
    },
    { call: "setSelectedFilterbank", run: (api) => api.setSelectedFilterbank(4), method: "PUT", path: "filter/4/select", body: undefined },
    { call: "getLoadedFilter", run: (api) => api.getLoadedFilter(2), method: "GET", path: "filter/2/files", body: undefined },
    { call: "getFilterbankGainInfo", run: (api) => api.getFilterbankGainInfo(5), method: "GET", path: "filter/5/gain", body: undefined },
    {
      call: "setFilterbankGain",
      run: (api) => api.setFilterbankGain(1, { gainDb: 0 }),
      method: "PUT",
      path: "filter/1/gain",
      body: { gainDb: 0 },
    },
    { call: "getAudioSettings", run: (api) => api.getAudioSettings(), method: "GET", path: "audio-settings", body: undefined },
    {
      call: "setAudioSettings",
      run: (api) => api.setAudioSettings({ inputDeviceName: null, outputDeviceName: "Out", sampleRate: 48000, bufferSize: 256 }),
      method: "PATCH",
      path: "audio-settings",
      body: { outputDeviceName: "Out", sampleRate: 48000, bufferSize: 256 },
    },
    {
      call: "setMuteAudioInput",
      run: (api) => api.setMuteAudioInput(true),
      method: "PATCH",
      path: "audio-settings",
      body: { isInputMuted: true },
    },
    {
      call: "setAudioDeviceType",
      run: (api) => api.setAudioDeviceType("ALSA"),
      method: "PUT",
      path: "audio-device-type",
      body: { audioDeviceTypeName: "ALSA" },
    },
  ] satisfies Array<{ call: string; run: (api: ReturnType<typeof createDefaultApi>) => Promise<unknown>; method: string; path: string; body: unknown }>)(
    "$call sends $method $path",
    async ({ run, method, path, body }) => {
      const server = fakeServer();
      const api = createDefaultApi("/api/v1", server.fetcher);
      const result = run(api);
      await settle();
      expect(server.sent).toHaveLength(1);
      const [request] = server.sent;
      expect(request.url).toBe(`/api/v1/${path}`);
      expect(request.method).toBe(method);
      if (body === undefined) {
        expect(request.body).toBeUndefined();
      } else {
        expect(request.contentType).toBe("application/json");
        expect(JSON.parse(request.body as string)).toEqual(body);
      }
      server.answer({ answered: true });
      await expect(result).resolves.toEqual({ answered: true });
    },
  );

  it("uploads every file as a part named files[], in the chosen order", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    const result = api.loadFilter(3, [asBrowserFile("room_48.cfg"), asBrowserFile("left.wav"), asBrowserFile("right.wav")]);
    await settle();
    const [request] = server.sent;
    expect(request.url).toBe("/api/v1/filter/3/files");
    expect(request.method).toBe("POST");
    const form = request.body as FormData;
    expect(form.getAll("files[]").map((part) => (part as globalThis.File).name)).toEqual(["room_48.cfg", "left.wav", "right.wav"]);
    server.answer({ isBypassChangeEnabled: true, isBypassed: false, loadedFilterFile: "room_48.cfg" }, 201);
    await expect(result).resolves.toMatchObject({ loadedFilterFile: "room_48.cfg" });
  });

  it("refuses an invalid file without sending anything", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    await expect(api.loadFilter(0, [asBrowserFile("left.wav"), asBrowserFile("IR.WAV")])).rejects.toThrow(invalidFileMessage);
    expect(invalidFileMessage).toBe("Invalid file: impulse response can only be one of the following types: wav,zip,cfg");
    expect(server.sent).toHaveLength(0);
  });

  it("sends the stop request without reading its answer", async () => {
    const sent: string[] = [];
    const api = createDefaultApi("/api/v1", (async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push(`${init?.method} ${String(input)}`);
      return new Response("not JSON", { status: 200 });
    }) as typeof fetch);
    await expect(api.stopServer()).resolves.toBeUndefined();
    expect(sent).toEqual(["POST /api/v1/stop"]);
  });

  it("sends a route's writes one at a time, and of those made meanwhile only the newest", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    const trims = () => server.sent.map((request) => JSON.parse(request.body as string).masterTrim);
    const first = api.setAudioParameters({ masterTrim: 1 });
    const second = api.setAudioParameters({ masterTrim: 2 });
    const third = api.setAudioParameters({ masterTrim: 3 });
    await settle();
    expect(trims()).toEqual([1]);

    server.answer({ message: "refused" }, 400);
    await expect(first).rejects.toMatchObject({ status: 400, message: "refused" });
    await settle();
    expect(trims()).toEqual([1, 3]);

    // Both writes that went out as one get its answer.
    server.answer({ masterTrim: 3 });
    await expect(second).resolves.toEqual({ masterTrim: 3 });
    await expect(third).resolves.toEqual({ masterTrim: 3 });
    await settle();
    expect(trims()).toEqual([1, 3]);
  });

  it("sends only the audio parameters given, merging those made while a write is in flight", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    void api.setAudioParameters({ isBypassed: true });
    void api.setAudioParameters({ masterTrim: -2 });
    void api.setAudioParameters({ isBypassed: false });
    void api.setAudioParameters({ masterTrim: -3 });
    await settle();
    server.answer({});
    await settle();
    expect(server.sent.map((request) => JSON.parse(request.body as string))).toEqual([
      { isBypassed: true },
      { masterTrim: -3, isBypassed: false },
    ]);
  });

  it("selects the slot chosen last once the selection in flight is answered", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    void api.setSelectedFilterbank(1);
    void api.setSelectedFilterbank(4);
    void api.setSelectedFilterbank(2);
    await settle();
    server.answer({ selectedFilterbankIndex: 1 });
    await settle();
    expect(server.sent.map((request) => request.url)).toEqual(["/api/v1/filter/1/select", "/api/v1/filter/2/select"]);
  });

  it("sends a read asked for while the same read is in flight once that one is answered, for all who asked", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    const first = api.getFilterbankGainInfo(0);
    const later = [api.getFilterbankGainInfo(0), api.getFilterbankGainInfo(0)];
    void api.getFilterbankGainInfo(1);
    await settle();
    expect(server.sent.map((request) => request.url)).toEqual(["/api/v1/filter/0/gain", "/api/v1/filter/1/gain"]);

    server.answer({ gainDb: -1 });
    await expect(first).resolves.toEqual({ gainDb: -1 });
    await settle();
    // The later callers asked after the first read was sent: they get a read of their own.
    expect(server.sent.map((request) => request.url)).toEqual([
      "/api/v1/filter/0/gain",
      "/api/v1/filter/1/gain",
      "/api/v1/filter/0/gain",
    ]);
    server.answer({ gainDb: 1 });
    server.answer({ gainDb: -2 });
    await expect(Promise.all(later)).resolves.toEqual([{ gainDb: -2 }, { gainDb: -2 }]);
  });

  it("names the plug-in's address when it does not answer, until it answers again", async () => {
    let reachable = false;
    const api = createDefaultApi("/api/v1", (async () => {
      if (!reachable) throw new TypeError("Failed to fetch");
      return new Response(JSON.stringify({ isStandaloneApp: false }), { status: 200 });
    }) as typeof fetch);
    const told: Array<string | null> = [];
    api.reachability.subscribe(() => told.push(api.reachability.current()?.message ?? null));

    const failed = await api.getIsStandaloneApp().catch((error: unknown) => error);
    expect(failed).toBeInstanceOf(UnreachableError);
    const message = "Cannot reach the plug-in at this page's server: it may have been closed, or reloaded by its host.";
    expect(failed).toMatchObject({ message });
    await expect(api.setAudioParameters({ isBypassed: true })).rejects.toBeInstanceOf(UnreachableError);
    reachable = true;
    await api.getIsStandaloneApp();
    expect(told).toEqual([message, null]);
  });

  it("queues selections of any slot together, and other routes apart", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    void api.setSelectedFilterbank(1);
    void api.setSelectedFilterbank(2);
    void api.setFilterbankGain(0, { gainDb: 1 });
    void api.setFilterbankGain(1, { gainDb: 1 });
    void api.getAudioParameters();
    await settle();
    expect(server.sent.map((request) => `${request.method} ${request.url}`).sort()).toEqual([
      "GET /api/v1/audio-parameters",
      "PUT /api/v1/filter/0/gain",
      "PUT /api/v1/filter/1/gain",
      "PUT /api/v1/filter/1/select",
    ]);
  });
});

describe("RequestQueue", () => {
  it("runs a key's writes one after another, even when one fails", async () => {
    const queue = new RequestQueue();
    const order: string[] = [];
    const results = await Promise.allSettled([
      queue.enqueue("a", { n: 1 }, async () => {
        await settle();
        order.push("a1");
        throw new Error("a1 failed");
      }),
      queue.enqueue("a", { n: 2 }, async ({ n }) => {
        order.push(`a${n}`);
        return "a2";
      }),
      queue.enqueue("b", { n: 1 }, async ({ n }) => {
        order.push(`b${n}`);
        return "b1";
      }),
    ]);
    expect(order).toEqual(["b1", "a1", "a2"]);
    expect(results.map((result) => result.status)).toEqual(["rejected", "fulfilled", "fulfilled"]);
  });

  it("merges the bodies of the writes waiting, newest members winning, and sends them once", async () => {
    const queue = new RequestQueue();
    const sent: object[] = [];
    let answerFirst: () => void = () => {};
    const first = queue.enqueue("a", { x: 1 }, (body) => {
      sent.push(body);
      return new Promise<string>((resolve) => (answerFirst = () => resolve("first")));
    });
    const send = async (body: object) => {
      sent.push(body);
      return "merged";
    };
    const waiting = [
      queue.enqueue<{ x?: number; y?: number }, string>("a", { x: 2 }, send),
      queue.enqueue<{ x?: number; y?: number }, string>("a", { y: 5 }, send),
      queue.enqueue<{ x?: number; y?: number }, string>("a", { x: 3 }, send),
    ];
    await settle();
    expect(sent).toEqual([{ x: 1 }]);
    answerFirst();
    await expect(first).resolves.toBe("first");
    await expect(Promise.all(waiting)).resolves.toEqual(["merged", "merged", "merged"]);
    expect(sent).toEqual([{ x: 1 }, { x: 3, y: 5 }]);
  });
});

describe("removeNullEntries", () => {
  it("leaves out null and missing members only", () => {
    expect(removeNullEntries({ a: null, b: 0, c: "", d: false, e: undefined, f: "x" })).toEqual({ b: 0, c: "", d: false, f: "x" });
  });
});
