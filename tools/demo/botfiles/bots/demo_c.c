// The demo's bot: it roams the two rooms from item to item.
// 1 the name, 2 how quickly it reacts (0 slow .. 1 fast).
skill 1
{
  1 "Scout"
  2 0.3
}

skill 4
{
  1 "Scout"
  2 0.7
}

skill 5
{
  1 "Scout"
  2 0.9
}
