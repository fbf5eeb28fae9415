// A waiver's life as the list shows it, and the expiry the form sends.
import type { WaiverLifeEntry } from "../types";
import { parseTime } from "./format";

const DAY = 86_400_000;
const two = (n: number) => String(n).padStart(2, "0");

/** Current (active and expiring), expired and revoked waivers, each in the server's order. */
export function byLife(list: WaiverLifeEntry[]) {
  return {
    current: list.filter((w) => w.life === "active" || w.life === "expiring"),
    expired: list.filter((w) => w.life === "expired"),
    revoked: list.filter((w) => w.life === "revoked"),
  };
}

/** Whole days left until the expiry, rounded up (0 once it has passed); null without one. */
export function daysLeft(expiresAt: string | null | undefined, now: number): number | null {
  const d = parseTime(expiresAt);
  if (!d) return null;
  return Math.max(0, Math.ceil((d.getTime() - now) / DAY));
}

/**
 * The expiry for a date picked in the form: the end of that day where the
 * reviewer is, with the UTC offset written out so the server reads the same
 * instant. `offsetMinutes` is Date#getTimezoneOffset's (minutes behind UTC).
 */
export function expiryOfDay(day: string, offsetMinutes = new Date(`${day}T23:59:59`).getTimezoneOffset()): string {
  if (!/^\d{4}-\d\d-\d\d$/.test(day)) return "";
  const ahead = -offsetMinutes;
  const sign = ahead >= 0 ? "+" : "-";
  const abs = Math.abs(ahead);
  return `${day}T23:59:59${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}
