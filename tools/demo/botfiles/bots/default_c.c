// The demo's default character: what a bot of any character has unless its
// own file says otherwise. Skills 1 and 4 are the ends the skills between
// them are interpolated from.
skill 1
{
  1 "Roamer"
  2 0.2
}

skill 4
{
  1 "Roamer"
  2 0.6
}

skill 5
{
  1 "Roamer"
  2 0.8
}
