// Shows the plug-in's audio parameters, read again every two seconds.
"use strict";

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function refresh() {
  try {
    const response = await fetch("/api/v1/audio-parameters");
    if (!response.ok) {
      throw new Error("the plug-in answered " + response.status);
    }
    const parameters = await response.json();
    show("bypass", parameters.isBypassed ? "on" : "off");
    show("bypass-change", parameters.isBypassChangeEnabled ? "yes" : "no (a multichannel filter is loaded)");
    show("master-trim", parameters.masterTrim.toFixed(1) + " dB");
    show("selected-slot", String(parameters.selectedFilterbank.selectedFilterbankIndex + 1));
    show("status", "");
  } catch (error) {
    show("status", "Cannot read the audio parameters: " + error.message);
  }
}

refresh();
setInterval(refresh, 2000);
