// Match templates of the demo's chat: a greeting from someone.
1
{
  0, ": hello" = (1, 0);
}
