import type { ComponentType } from "react";
import type { PageId, Snapshot } from "../types";

/**
 * The view of each page, given the stored snapshot. A page without a view
 * shows its title only. Each page is mounted afresh when it becomes current,
 * so its runners and open details start anew.
 */
export const PAGE_VIEWS: Partial<Record<PageId, ComponentType<{ snapshot: Snapshot }>>> = {};
