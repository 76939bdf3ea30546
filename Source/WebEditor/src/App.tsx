import { useEffect, useState, useSyncExternalStore } from "react";
import { useApi } from "./api/ApiContext";
import AudioSettingsControl from "./components/AudioSettingsControl";
import ClosedView from "./components/ClosedView";
import ConvolverControl from "./components/ConvolverControl";
import Header from "./components/Header";
import { Alert } from "./components/ui/alert";
import { Toaster } from "./components/ui/sonner";

export default function App() {
  const api = useApi();
  const [sampleRate, setSampleRate] = useState(0);
  const [isClosed, setIsClosed] = useState(false);
  const [isStandaloneApp, setIsStandaloneApp] = useState(false);
  // A page hidden for a while (a phone asleep, another tab) shows values from before: it reads
  // again, by drawing again, when it becomes visible.
  const [, setShownCount] = useState(0);
  const unreachable = useSyncExternalStore(api.reachability.subscribe, api.reachability.current);
  const [dismissed, setDismissed] = useState<object | null>(null);
  // A new object on every drawing: the parts that re-read whenever the app is drawn watch it.
  const appDrawn = {};

  useEffect(() => {
    api
      .getIsStandaloneApp()
      .then((answer) => setIsStandaloneApp(answer.isStandaloneApp))
      .catch((error: unknown) => console.error("Cannot read whether this is the stand-alone app:", error));
  });

  useEffect(() => {
    const onVisibilityChange = () => {
      if (document.visibilityState === "visible") setShownCount((count) => count + 1);
    };
    document.addEventListener("visibilitychange", onVisibilityChange);
    return () => document.removeEventListener("visibilitychange", onVisibilityChange);
  }, []);

  if (isClosed) return <ClosedView />;

  return (
    <>
      <main className="mx-auto w-full max-w-[1080px] px-3 py-4 sm:px-6 sm:py-6">
        <Header />
        {unreachable !== null && unreachable !== dismissed && (
          <Alert
            className="mt-4"
            message={`${unreachable.message} The values shown are the last ones read.`}
            onDismiss={() => setDismissed(unreachable)}
          />
        )}
        <div className="mt-4 grid grid-cols-1 gap-4 lg:grid-cols-3">
          <div className="lg:col-span-2">
            <ConvolverControl
              appDrawn={appDrawn}
              sampleRate={sampleRate}
              isStandaloneApp={isStandaloneApp}
              onClosed={() => setIsClosed(true)}
            />
          </div>
          {isStandaloneApp && (
            <div>
              <AudioSettingsControl appDrawn={appDrawn} sampleRate={sampleRate} onSampleRateChange={setSampleRate} />
            </div>
          )}
        </div>
      </main>
      <Toaster position="top-center" closeButton />
    </>
  );
}
