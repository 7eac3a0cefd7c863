// Item weights of the demo's bots, one per item class of items.c. The
// crate on the top step weighs most, so that the bots also climb the steps;
// the orb, which comes back every 5 s, weighs least.
weight "item_cell" { return 40; }
weight "item_patch" { return 40; }
weight "item_crate" { return 80; }
weight "item_orb" { return 20; }
