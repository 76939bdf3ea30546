import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, messageOf } from "@/api/ApiError";
import { useApi } from "@/api/ApiContext";
import { formatDb } from "@/lib/utils";
import CloseConvolver from "./CloseConvolver";
import FilterbankPanel from "./FilterbankPanel";
import { Alert } from "./ui/alert";
import { Card, CardContent } from "./ui/card";
import { RadioGroup } from "./ui/radio-group";
import { Slider } from "./ui/slider";
import { Toggle } from "./ui/toggle";

const filterbankCount = 6;
const masterTrimRange = { min: -12, max: 12, step: 0.01 };

interface Props {
  /** Changes whenever the app is drawn: the audio parameters are read again then. */
  appDrawn: object;
  sampleRate: number;
  isStandaloneApp: boolean;
  onClosed: () => void;
}

/** Slot selection, the six slot cards, bypass and master trim. */
export default function ConvolverControl({ appDrawn, sampleRate, isStandaloneApp, onClosed }: Props) {
  const api = useApi();
  const [isBypassed, setIsBypassed] = useState(false);
  const [isBypassChangeEnabled, setIsBypassChangeEnabled] = useState(true);
  const [masterTrim, setMasterTrim] = useState(0.0);
  const [selectedFilterbankValue, setSelectedFilterbankValue] = useState("0");
  const [alertMessage, setAlertMessage] = useState<string | null>(null);
  // Uploads hand over the bypass state; a new count draws this control again, so every slot
  // reads again even when the state did not change.
  const [, setUploadCount] = useState(0);
  // Writes in quick succession (a drag) must build on the values just set, not on those of
  // the drawing that created their handler.
  const shown = useRef({ isBypassed, masterTrim, selectedFilterbankValue });
  shown.current = { isBypassed, masterTrim, selectedFilterbankValue };
  // A new object on every drawing: the slot cards read again whenever this control is drawn.
  const convolverDrawn = {};

  useEffect(() => {
    let current = true;
    api
      .getAudioParameters()
      .then((parameters) => {
        if (!current) return;
        setIsBypassed(parameters.isBypassed);
        setIsBypassChangeEnabled(parameters.isBypassChangeEnabled);
        setMasterTrim(parameters.masterTrim);
        setSelectedFilterbankValue(String(parameters.selectedFilterbank.selectedFilterbankIndex));
      })
      .catch((error: unknown) => console.error("Cannot read the audio parameters:", error));
    return () => {
      current = false;
    };
  }, [api, appDrawn]);

  const sendAudioParameters = useCallback(
    (next: { isBypassed: boolean; masterTrim: number }) => {
      const previous = { isBypassed: shown.current.isBypassed, masterTrim: shown.current.masterTrim };
      shown.current = { ...shown.current, ...next };
      setIsBypassed(next.isBypassed);
      setMasterTrim(next.masterTrim);
      api.setAudioParameters(next).catch((error: unknown) => {
        const answered = error instanceof ApiError ? error : undefined;
        setIsBypassed(answered?.booleanMember("isBypassed") ?? previous.isBypassed);
        setMasterTrim(answered?.numberMember("masterTrim") ?? previous.masterTrim);
        const enabled = answered?.booleanMember("isBypassChangeEnabled");
        if (enabled !== undefined) setIsBypassChangeEnabled(enabled);
        setAlertMessage(messageOf(error));
      });
    },
    [api],
  );

  const selectFilterbank = (value: string) => {
    const previous = shown.current.selectedFilterbankValue;
    shown.current = { ...shown.current, selectedFilterbankValue: value };
    setSelectedFilterbankValue(value);
    api
      .setSelectedFilterbank(Number(value))
      .then((answer) => {
        const answered = String(answer.selectedFilterbankIndex);
        if (answered !== value) setSelectedFilterbankValue(answered);
      })
      .catch((error: unknown) => {
        const index = error instanceof ApiError ? error.numberMember("selectedFilterbankIndex") : undefined;
        setSelectedFilterbankValue(index !== undefined ? String(index) : previous);
        console.error("Cannot select filterbank " + (Number(value) + 1) + ":", error);
      });
  };

  const onFilterLoaded = useCallback((bypassed: boolean, bypassChangeEnabled: boolean) => {
    setIsBypassed(bypassed);
    setIsBypassChangeEnabled(bypassChangeEnabled);
    setUploadCount((count) => count + 1);
  }, []);

  return (
    <div className="flex flex-col gap-4">
      <Card>
        <CardContent className="flex flex-col gap-4 pt-4 sm:pt-6">
          <Toggle
            className="w-full"
            pressed={isBypassed}
            disabled={!isBypassChangeEnabled}
            onPressedChange={(pressed) => sendAudioParameters({ isBypassed: pressed, masterTrim: shown.current.masterTrim })}
          >
            Bypass
          </Toggle>
          <div
            data-testid="master-trim-area"
            className="flex flex-col gap-2"
            onDoubleClick={() => sendAudioParameters({ isBypassed: shown.current.isBypassed, masterTrim: 0.0 })}
          >
            <span className="text-sm font-semibold">Master Trim: {formatDb(masterTrim)}</span>
            <Slider
              {...masterTrimRange}
              value={[masterTrim]}
              thumbLabel="Master Trim"
              onValueChange={([value]) => sendAudioParameters({ isBypassed: shown.current.isBypassed, masterTrim: value })}
            />
          </div>
          {alertMessage !== null && <Alert message={alertMessage} onDismiss={() => setAlertMessage(null)} />}
        </CardContent>
      </Card>

      <RadioGroup
        value={selectedFilterbankValue}
        onValueChange={selectFilterbank}
        className="grid grid-cols-1 gap-4 md:grid-cols-2"
        aria-label="Filterbank"
      >
        {Array.from({ length: filterbankCount }, (_, filterId) => (
          <FilterbankPanel
            key={filterId}
            filterId={filterId}
            sampleRate={sampleRate}
            convolverDrawn={convolverDrawn}
            onFilterLoaded={onFilterLoaded}
          />
        ))}
      </RadioGroup>

      {isStandaloneApp && <CloseConvolver onClosed={onClosed} />}
    </div>
  );
}
