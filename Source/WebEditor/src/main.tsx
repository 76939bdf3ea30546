import { ThemeProvider } from "next-themes";
import { createRoot } from "react-dom/client";
import App from "./App";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <ThemeProvider attribute="class" forcedTheme="light" enableSystem={false}>
    <App />
  </ThemeProvider>,
);
