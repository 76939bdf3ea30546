import { createContext, useContext } from "react";
import { createDefaultApi, type Api } from "./Api";
import { Freshness } from "./Freshness";

const ApiContext = createContext<Api>(createDefaultApi());
const FreshnessContext = createContext<Freshness>(new Freshness());

export const ApiProvider = ApiContext.Provider;

/** The page's one API client (one write queue for the whole page). */
export function useApi(): Api {
  return useContext(ApiContext);
}

/** The page's one record of its writes, by which answers are judged. */
export function useFreshness(): Freshness {
  return useContext(FreshnessContext);
}
