// The demo's one weapon and its projectile. The bots of the demo only
// roam; the weapon description is there because the library's set-up
// reads one.
projectileinfo
{
  name "spark"
  model "models/spark.md3"
  damage 10
  radius 0
}

weaponinfo
{
  number 1
  name "Sparker"
  model "models/sparker.md3"
  level 1
  weaponindex 1
  projectile "spark"
  numprojectiles 1
  speed 1200
  reload 0.4
}
