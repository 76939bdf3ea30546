import { createContext, useContext } from "react";
import { createDefaultApi, type Api } from "./Api";

const ApiContext = createContext<Api>(createDefaultApi());

export const ApiProvider = ApiContext.Provider;

/** The page's one API client (one write queue for the whole page). */
export function useApi(): Api {
  return useContext(ApiContext);
}
