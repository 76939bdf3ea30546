// The JSON records the REST API exchanges.

export interface SelectedFilterbank {
  selectedFilterbankIndex: number;
}

export interface AudioParameters {
  isBypassed: boolean;
  isBypassChangeEnabled: boolean;
  masterTrim: number;
  selectedFilterbank: SelectedFilterbank;
}

/** A change of bypass, master trim or both: a member left out keeps its value. */
export interface SettableAudioParameters {
  isBypassed?: boolean;
  masterTrim?: number;
}

export interface GainInfo {
  gainDb: number;
  minimumGainDb: number;
  maximumGainDb: number;
}

export interface Gain {
  gainDb: number;
}

export interface LoadedFilter {
  loadedFilterFile: string | null;
}

export interface LoadedFilterWithBypass {
  loadedFilterFile: string;
  isBypassed: boolean;
  isBypassChangeEnabled: boolean;
}

export interface IsStandaloneApp {
  isStandaloneApp: boolean;
}

export interface AudioChannel {
  name: string;
  isActive: boolean;
}

/** The device's current settings merged with what it supports. */
export interface AudioSettings {
  deviceTypeName: string;
  inputDeviceName: string;
  outputDeviceName: string;
  isInputMuted: boolean;
  sampleRate: number;
  bufferSize: number;
  inputChannels: AudioChannel[];
  outputChannels: AudioChannel[];
  deviceTypeNames: string[];
  inputDeviceNames: string[];
  outputDeviceNames: string[];
  availableSampleRates: number[];
  availableBufferSizes: number[];
}

export interface SettableAudioSettings {
  inputDeviceName?: string | null;
  outputDeviceName?: string | null;
  sampleRate?: number | null;
  bufferSize?: number | null;
}
