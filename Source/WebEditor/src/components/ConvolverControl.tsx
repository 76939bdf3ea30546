import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, refusalMessage } from "@/api/ApiError";
import { useApi, useFreshness } from "@/api/ApiContext";
import { fields, type Mark } from "@/api/Freshness";
import type { AudioParameters, SettableAudioParameters } from "@/api/types";
import { formatDb } from "@/lib/utils";
import CloseConvolver from "./CloseConvolver";
import FilterbankPanel from "./FilterbankPanel";
import { Alert } from "./ui/alert";
import { Card, CardContent } from "./ui/card";
import { RadioGroup } from "./ui/radio-group";
import { Slider } from "./ui/slider";
import { Toggle } from "./ui/toggle";
import { useDoubleClickReset } from "./useDoubleClickReset";

const filterbankCount = 6;
const masterTrimRange = { min: -12, max: 12, step: 0.01 };

/** The values this control shows, as far as an answer carries them. */
export interface AudioValues {
  isBypassed?: boolean;
  isBypassChangeEnabled?: boolean;
  masterTrim?: number;
  selectedFilterbankIndex?: number;
}

/** The fields this control writes. */
type WrittenField = typeof fields.isBypassed | typeof fields.masterTrim | typeof fields.selectedFilterbank;

const fromAudioParameters = (parameters: AudioParameters): AudioValues => ({
  isBypassed: parameters.isBypassed,
  isBypassChangeEnabled: parameters.isBypassChangeEnabled,
  masterTrim: parameters.masterTrim,
  selectedFilterbankIndex: parameters.selectedFilterbank.selectedFilterbankIndex,
});

const fromErrorBody = (error: unknown): AudioValues => {
  if (!(error instanceof ApiError)) return {};
  return {
    isBypassed: error.booleanMember("isBypassed"),
    isBypassChangeEnabled: error.booleanMember("isBypassChangeEnabled"),
    masterTrim: error.numberMember("masterTrim"),
    selectedFilterbankIndex: error.numberMember("selectedFilterbankIndex"),
  };
};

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
  const freshness = useFreshness();
  const [isBypassed, setIsBypassed] = useState(false);
  const [isBypassChangeEnabled, setIsBypassChangeEnabled] = useState(true);
  const [masterTrim, setMasterTrim] = useState(0.0);
  const [selectedFilterbankValue, setSelectedFilterbankValue] = useState("0");
  // What the plug-in was last known to hold: the values of the answers shown. A write that
  // fails without saying what is in force (no answer at all, or a refusal without values)
  // shows these again, never the value the plug-in did not take.
  const known = useRef<Required<AudioValues>>({
    isBypassed: false,
    isBypassChangeEnabled: true,
    masterTrim: 0.0,
    selectedFilterbankIndex: 0,
  });
  const [alertMessage, setAlertMessage] = useState<string | null>(null);
  // A new count draws this control again, so that it and every slot read again: after an
  // upload, and after a refused write whose answer does not say what the plug-in holds.
  const [rereads, setRereads] = useState(0);
  const readAgain = useCallback(() => setRereads((count) => count + 1), []);
  // A new object on every drawing: the slot cards read again whenever this control is drawn.
  const convolverDrawn = {};

  /** Shows what an answer to a request sent at mark carries, where nothing the page has
      written since may be newer; the fields the request wrote by the rule for their own
      answer. */
  const adopt = useCallback(
    (values: AudioValues, mark: Mark, written: readonly string[] = []) => {
      const shows = (field: string, value: unknown) =>
        value !== undefined &&
        (written.includes(field) ? freshness.isNewestWrite(field, mark) : freshness.isCurrent(field, mark));
      if (shows(fields.isBypassed, values.isBypassed)) {
        known.current.isBypassed = values.isBypassed!;
        setIsBypassed(values.isBypassed!);
      }
      if (shows(fields.isBypassChangeEnabled, values.isBypassChangeEnabled)) {
        known.current.isBypassChangeEnabled = values.isBypassChangeEnabled!;
        setIsBypassChangeEnabled(values.isBypassChangeEnabled!);
      }
      if (shows(fields.masterTrim, values.masterTrim)) {
        known.current.masterTrim = values.masterTrim!;
        setMasterTrim(values.masterTrim!);
      }
      if (shows(fields.selectedFilterbank, values.selectedFilterbankIndex)) {
        known.current.selectedFilterbankIndex = values.selectedFilterbankIndex!;
        setSelectedFilterbankValue(String(values.selectedFilterbankIndex));
      }
    },
    [freshness],
  );

  useEffect(() => {
    let current = true;
    const mark = freshness.mark();
    api
      .getAudioParameters()
      .then((parameters) => {
        if (current) adopt(fromAudioParameters(parameters), mark);
      })
      .catch((error: unknown) => console.error("Cannot read the audio parameters:", error));
    return () => {
      current = false;
    };
  }, [api, freshness, adopt, appDrawn, rereads]);

  /** A failed write whose answer does not say what is in force, when no newer write of the
      field follows it: the page shows what the plug-in was last known to hold, and reads it
      again. */
  const restoreUnlessAnswered = (mark: Mark, field: WrittenField, answered: unknown) => {
    if (answered !== undefined || !freshness.isNewestWrite(field, mark)) return;
    if (field === fields.isBypassed) setIsBypassed(known.current.isBypassed);
    else if (field === fields.masterTrim) setMasterTrim(known.current.masterTrim);
    else setSelectedFilterbankValue(String(known.current.selectedFilterbankIndex));
    readAgain();
  };

  /** Sends one of bypass and master trim (never both: the other may have been changed
      elsewhere since the page read it) and shows what the plug-in answers. */
  const writeAudioParameter = (
    field: typeof fields.isBypassed | typeof fields.masterTrim,
    change: SettableAudioParameters,
  ) => {
    const mark = freshness.beginWrite(field);
    api.setAudioParameters(change).then(
      (answer) => {
        freshness.endWrite(field);
        adopt(fromAudioParameters(answer), mark, [field]);
      },
      (error: unknown) => {
        freshness.endWrite(field);
        const answered = fromErrorBody(error);
        adopt(answered, mark, [field]);
        restoreUnlessAnswered(mark, field, answered[field]);
        const message = refusalMessage(error);
        if (message !== null) setAlertMessage(message);
      },
    );
  };

  const setBypass = (pressed: boolean) => {
    setIsBypassed(pressed);
    writeAudioParameter(fields.isBypassed, { isBypassed: pressed });
  };

  const sendMasterTrim = (value: number) => {
    setMasterTrim(value);
    writeAudioParameter(fields.masterTrim, { masterTrim: value });
  };
  const masterTrimGesture = useDoubleClickReset(sendMasterTrim, () => sendMasterTrim(0.0));

  const selectFilterbank = (value: string) => {
    const field = fields.selectedFilterbank;
    setSelectedFilterbankValue(value);
    const mark = freshness.beginWrite(field);
    api.setSelectedFilterbank(Number(value)).then(
      (answer) => {
        freshness.endWrite(field);
        adopt({ selectedFilterbankIndex: answer.selectedFilterbankIndex }, mark, [field]);
      },
      (error: unknown) => {
        freshness.endWrite(field);
        const index = fromErrorBody(error).selectedFilterbankIndex;
        adopt({ selectedFilterbankIndex: index }, mark, [field]);
        restoreUnlessAnswered(mark, field, index);
        console.error("Cannot select filterbank " + (Number(value) + 1) + ":", error);
      },
    );
  };

  const onFilterLoaded = useCallback(
    (values: AudioValues, mark: Mark) => {
      adopt(values, mark, [fields.isBypassChangeEnabled]);
      readAgain();
    },
    [adopt, readAgain],
  );

  return (
    <div className="flex flex-col gap-4">
      <Card>
        <CardContent className="flex flex-col gap-4 pt-4 sm:pt-6">
          <Toggle className="w-full" pressed={isBypassed} disabled={!isBypassChangeEnabled} onPressedChange={setBypass}>
            Bypass
          </Toggle>
          <div data-testid="master-trim-area" className="flex flex-col gap-2" {...masterTrimGesture.area}>
            <span className="text-sm font-semibold">Master Trim: {formatDb(masterTrim)}</span>
            <Slider {...masterTrimRange} value={[masterTrim]} thumbLabel="Master Trim" {...masterTrimGesture.slider} />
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
