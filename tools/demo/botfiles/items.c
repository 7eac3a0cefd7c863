// The demo map's items. The model indexes and respawn times are the ones
// the test game's world code gives the same classes.
#define SMALL_MINS { -16, -16, -16 }
#define SMALL_MAXS { 16, 16, 16 }

iteminfo "item_cell"
{
  name "Cell"
  model "models/items/cell.md3"
  modelindex 3
  type 2
  index 1
  respawntime 25
  mins SMALL_MINS
  maxs SMALL_MAXS
}

iteminfo "item_patch"
{
  name "Patch"
  model "models/items/patch.md3"
  modelindex 4
  type 3
  index 2
  respawntime 15
  mins { -8, -8, -8 }
  maxs { 8, 8, 8 }
}

iteminfo "item_crate"
{
  name "Crate"
  model "models/items/crate.md3"
  modelindex 5
  type 4
  index 3
  respawntime 30
  mins SMALL_MINS
  maxs SMALL_MAXS
}

iteminfo "item_orb"
{
  name "Orb"
  model "models/items/orb.md3"
  modelindex 6
  type 2
  index 4
  respawntime 5
  mins { -12, -12, -12 }
  maxs { 12, 12, 12 }
}
