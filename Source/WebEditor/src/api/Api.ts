import { ApiError } from "./ApiError";
import { WriteQueue } from "./WriteQueue";
import type {
  AudioParameters,
  AudioSettings,
  Gain,
  GainInfo,
  IsStandaloneApp,
  LoadedFilter,
  LoadedFilterWithBypass,
  SelectedFilterbank,
  SettableAudioParameters,
  SettableAudioSettings,
} from "./types";
import { allowedExtensions, isValidFilterFile } from "@/lib/filterFiles";

/** A 2xx answer's JSON body; any other answer becomes an ApiError. An error body that is
    not a JSON object (a 404 or a 413 without one) still gives a readable "HTTP <status>". */
export async function adaptResponse<T>(response: Response): Promise<T> {
  if (response.ok) return (await response.json()) as T;

  const text = await response.text();
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed))
      body = parsed as Record<string, unknown>;
  } catch {
    // Not JSON: the status alone says what went wrong.
  }
  throw new ApiError(response.status, body);
}

/** Members that are null or missing are left out of the request. */
export function removeNullEntries<T extends object>(value: T): Partial<T> {
  return Object.fromEntries(
    Object.entries(value).filter(([, member]) => member !== null && member !== undefined),
  ) as Partial<T>;
}

export const invalidFileMessage =
  "Invalid file: impulse response can only be one of the following types: " + allowedExtensions.join(",");

export interface Api {
  getIsStandaloneApp(): Promise<IsStandaloneApp>;
  getAudioParameters(): Promise<AudioParameters>;
  setAudioParameters(parameters: SettableAudioParameters): Promise<AudioParameters>;
  setSelectedFilterbank(filterId: number): Promise<SelectedFilterbank>;
  getLoadedFilter(filterId: number): Promise<LoadedFilter>;
  getFilterbankGainInfo(filterId: number): Promise<GainInfo>;
  setFilterbankGain(filterId: number, gain: Gain): Promise<GainInfo>;
  loadFilter(filterId: number, files: readonly File[]): Promise<LoadedFilterWithBypass>;
  getAudioSettings(): Promise<AudioSettings>;
  setAudioSettings(settings: SettableAudioSettings): Promise<AudioSettings>;
  setMuteAudioInput(isInputMuted: boolean): Promise<AudioSettings>;
  setAudioDeviceType(audioDeviceTypeName: string): Promise<AudioSettings>;
  stopServer(): Promise<void>;
}

/** The client of the plug-in's REST API under basePath, on the page's own origin. Writes to
    one route are sent one after another (WriteQueue); slot selection is one route for all
    slots, since every selection sets the same value. */
export function createDefaultApi(basePath = "/api/v1", fetcher: typeof fetch = fetch): Api {
  const writes = new WriteQueue();

  const request = <T>(path: string, init?: RequestInit) =>
    fetcher(`${basePath}/${path}`, init).then((response) => adaptResponse<T>(response));
  const sendJson = <T>(method: string, path: string, body: unknown) =>
    request<T>(path, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const write = <T>(route: string, send: () => Promise<T>) => writes.enqueue(route, send);

  return {
    getIsStandaloneApp: () => request("is-standalone-app"),
    getAudioParameters: () => request("audio-parameters"),
    setAudioParameters: (parameters) =>
      write("audio-parameters", () =>
        sendJson("PUT", "audio-parameters", {
          isBypassed: parameters.isBypassed,
          masterTrim: parameters.masterTrim,
        }),
      ),
    setSelectedFilterbank: (filterId) =>
      write("filter/select", () => request(`filter/${filterId}/select`, { method: "PUT" })),
    getLoadedFilter: (filterId) => request(`filter/${filterId}/files`),
    getFilterbankGainInfo: (filterId) => request(`filter/${filterId}/gain`),
    setFilterbankGain: (filterId, gain) =>
      write(`filter/${filterId}/gain`, () => sendJson("PUT", `filter/${filterId}/gain`, { gainDb: gain.gainDb })),
    loadFilter: async (filterId, files) => {
      if (!files.every(isValidFilterFile)) throw new Error(invalidFileMessage);
      const form = new FormData();
      for (const file of files) form.append("files[]", file, file.name);
      return request(`filter/${filterId}/files`, { method: "POST", body: form });
    },
    getAudioSettings: () => request("audio-settings"),
    setAudioSettings: (settings) =>
      write("audio-settings", () => sendJson("PATCH", "audio-settings", removeNullEntries(settings))),
    setMuteAudioInput: (isInputMuted) =>
      write("audio-settings", () => sendJson("PATCH", "audio-settings", { isInputMuted })),
    setAudioDeviceType: (audioDeviceTypeName) =>
      write("audio-device-type", () => sendJson("PUT", "audio-device-type", { audioDeviceTypeName })),
    stopServer: async () => {
      await fetcher(`${basePath}/stop`, { method: "POST" });
    },
  };
}
