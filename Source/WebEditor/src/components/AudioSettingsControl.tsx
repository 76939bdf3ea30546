import { useEffect, useState } from "react";
import { messageOf } from "@/api/ApiError";
import { useApi } from "@/api/ApiContext";
import type { AudioChannel, AudioSettings } from "@/api/types";
import { Alert } from "./ui/alert";
import { Button } from "./ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "./ui/card";
import { Checkbox } from "./ui/checkbox";
import { Label } from "./ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./ui/select";
import { Switch } from "./ui/switch";

const emptySettings: AudioSettings = {
  deviceTypeName: "",
  inputDeviceName: "",
  outputDeviceName: "",
  isInputMuted: false,
  sampleRate: 0,
  bufferSize: 0,
  inputChannels: [],
  outputChannels: [],
  deviceTypeNames: [],
  inputDeviceNames: [],
  outputDeviceNames: [],
  availableSampleRates: [],
  availableBufferSizes: [],
};

interface Props {
  /** Changes whenever the app is drawn: the settings are read again then. */
  appDrawn: object;
  sampleRate: number;
  onSampleRateChange: (sampleRate: number) => void;
}

/** The stand-alone app's audio device: shown only there, never in the plug-in. */
export default function AudioSettingsControl({ appDrawn, sampleRate, onSampleRateChange }: Props) {
  const api = useApi();
  const [audioSettings, setAudioSettings] = useState(emptySettings);
  const [isInputMuted, setIsInputMuted] = useState(false);
  const [deviceTypeName, setDeviceTypeName] = useState("");
  const [inputDeviceName, setInputDeviceName] = useState("");
  const [outputDeviceName, setOutputDeviceName] = useState("");
  const [selectedSampleRate, setSelectedSampleRate] = useState(sampleRate);
  const [bufferSize, setBufferSize] = useState(0);
  const [alertMessage, setAlertMessage] = useState<string | null>(null);

  const adopt = (settings: AudioSettings) => {
    setAudioSettings(settings);
    setIsInputMuted(settings.isInputMuted);
    setDeviceTypeName(settings.deviceTypeName);
    setInputDeviceName(settings.inputDeviceName);
    setOutputDeviceName(settings.outputDeviceName);
    setSelectedSampleRate(settings.sampleRate);
    setBufferSize(settings.bufferSize);
    onSampleRateChange(settings.sampleRate);
  };

  const showError = (error: unknown) => {
    console.error("Error when changing audio settings:", error);
    setAlertMessage("Error when changing audio settings: " + messageOf(error));
  };

  const settle = (request: Promise<AudioSettings>) => request.then(adopt).catch(showError);

  useEffect(() => {
    void settle(api.getAudioSettings());
    // adopt and showError only set state; the read follows the app's drawings alone.
  }, [api, appDrawn]);

  const toggleMute = (muted: boolean) => {
    setIsInputMuted(muted);
    void settle(api.setMuteAudioInput(muted));
  };

  const chooseDeviceType = (name: string) => {
    setDeviceTypeName(name);
    void settle(api.setAudioDeviceType(name));
  };

  const submit = () => {
    void settle(
      api.setAudioSettings({
        inputDeviceName: inputDeviceName.trim() || null,
        outputDeviceName: outputDeviceName.trim() || null,
        sampleRate: selectedSampleRate,
        bufferSize,
      }),
    );
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>Audio Settings</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        <ChannelList title="Input channels" channels={audioSettings.inputChannels} />
        <ChannelList title="Output channels" channels={audioSettings.outputChannels} />

        <div className="flex items-center gap-3">
          <Switch id="mute-audio-input" checked={isInputMuted} onCheckedChange={toggleMute} />
          <Label htmlFor="mute-audio-input">Mute audio input</Label>
        </div>

        {audioSettings.deviceTypeNames.length > 1 && (
          <Choice label="Device type" value={deviceTypeName} options={audioSettings.deviceTypeNames} onChange={chooseDeviceType} />
        )}
        <Choice label="Input" value={inputDeviceName} options={audioSettings.inputDeviceNames} onChange={setInputDeviceName} />
        <Choice label="Output" value={outputDeviceName} options={audioSettings.outputDeviceNames} onChange={setOutputDeviceName} />
        <Choice
          label="Sample rate"
          value={String(selectedSampleRate)}
          options={audioSettings.availableSampleRates.map(String)}
          onChange={(value) => setSelectedSampleRate(Number(value))}
        />
        <Choice
          label="Buffer size"
          value={String(bufferSize)}
          options={audioSettings.availableBufferSizes.map(String)}
          onChange={(value) => setBufferSize(Number(value))}
        />

        <div className="flex gap-2">
          <Button variant="outline" className="flex-1" onClick={() => adopt(audioSettings)}>
            Reset
          </Button>
          <Button className="flex-1" onClick={submit}>
            Submit
          </Button>
        </div>
        {alertMessage !== null && <Alert message={alertMessage} onDismiss={() => setAlertMessage(null)} />}
      </CardContent>
    </Card>
  );
}

function ChannelList({ title, channels }: { title: string; channels: AudioChannel[] }) {
  return (
    <fieldset className="flex flex-col gap-2">
      <legend className="mb-1 text-sm font-semibold">{title}</legend>
      {channels.map((channel, index) => (
        <div key={index} className="flex items-center gap-2">
          <Checkbox id={`${title}-${index}`} checked={channel.isActive} disabled />
          <Label htmlFor={`${title}-${index}`} className="font-normal">
            {channel.name}
          </Label>
        </div>
      ))}
    </fieldset>
  );
}

function Choice(props: { label: string; value: string; options: string[]; onChange: (value: string) => void }) {
  const id = `choice-${props.label.replace(/\s+/g, "-").toLowerCase()}`;
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={id}>{props.label}</Label>
      <Select value={props.value || undefined} onValueChange={props.onChange}>
        <SelectTrigger id={id}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {props.options.map((option) => (
            <SelectItem key={option} value={option}>
              {option}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}
