! The world of world.inf and world_g1.inf: a cat that wanders (a daemon), a
! fuse that burns down (a timer), a box, a dark cellar, a death and a win,
! and verbs that set and clear an attribute of the player.

Include "Parser";
Include "VerbLib";

Attribute crouching;

Object Hall "Hall"
  with description "A bare hall. The garden is north, stairs lead down.",
       n_to Garden, d_to Cellar,
  has light;

Object Garden "Garden"
  with description "A walled garden. The hall is south.",
       s_to Hall,
  has light;

Object Cellar "Cellar"
  with description "A damp cellar. Stairs lead up.",
       u_to Hall;

/* The arrow puts the crown inside Cellar, the object declared just before it. Cellar has no light,
   so the lamp must be lit and carried down first. A deadflag of 2 ends the game as a win, where
   the mushroom's 1 is a death. */
Object -> crown "golden crown"
  with name 'golden' 'crown',
       after [; Take: deadflag = 2; "You have won the crown!"; ];

Object lamp "brass lamp" Hall
  with name 'brass' 'lamp',
       after [; SwitchOn: give self light; SwitchOff: give self ~light; ],
  has switchable;

Object box "wooden box" Hall
  with name 'wooden' 'box',
  has container openable ~open;

/* The general attribute marks the coin as already scored: the first take adds 5, and taking it
   again after a drop adds nothing. */
Object coin "silver coin" box
  with name 'silver' 'coin',
       after [; Take: if (self hasnt general) { give self general; score = score + 5; } ];

Object mushroom "red mushroom" Garden
  with name 'red' 'mushroom',
       before [; Eat: deadflag = 1; "It was poisonous."; ],
  has edible;

/* StartTimer needs the time_left property on the object, even though its first value of 0 is
   replaced by 4. */
Object fuse "fuse" Garden
  with name 'fuse',
       time_left 0,
       time_out [; remove self; "^The fuse fizzles out."; ],
       before [; Burn: StartTimer(self, 4); "The fuse starts to fizz."; ],
  has static;

Object cat "cat" Hall
  with name 'cat',
       step 0,
       daemon [;
           self.step++;
           if (self in Hall) move self to Garden; else move self to Hall;
       ],
  has animate;

/* The closing string prints and returns true, so anything added after it would not run. */
[ Initialise;
    location = Hall;
    #Ifdef early_global; early_global++; #Endif;
    StartDaemon(cat);
    "^Welcome to the little world.^";
];

[ CrouchSub;
    if (player has crouching) "You are already crouching.";
    give player crouching; "You crouch.";
];
[ StandSub;
    if (player hasnt crouching) "You are already standing.";
    give player ~crouching; "You stand.";
];

Include "Grammar";

/* The action name Crouch leads to CrouchSub, and Stand to StandSub. */
Verb 'crouch' * -> Crouch;
Verb 'rise' * -> Stand;
