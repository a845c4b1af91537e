// SPDX-License-Identifier: GPL-3.0-or-later
/* The resource library carries data only: its one section ".vekres" is added after linking. */
