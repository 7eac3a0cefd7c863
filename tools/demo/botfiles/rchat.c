// Replies of the demo's bots: a greeting answers a greeting.
["hello"] = 1
{
  greeting;
}
