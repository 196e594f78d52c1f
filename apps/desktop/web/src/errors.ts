import type { ErrorRecord } from "./types";

/** Turns whatever a failed command or subscription gave into an error record. */
export function normalizeError(value: unknown): ErrorRecord {
  if (value !== null && typeof value === "object" && "code" in value && "message" in value) {
    return value as ErrorRecord;
  }
  return {
    code: "internal",
    message: typeof value === "string" ? value : "Something went wrong.",
    detail: value instanceof Error ? value.message : null,
  };
}
