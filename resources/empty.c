/* The resource library carries data only: its one section ".vekres" is added after linking. */
